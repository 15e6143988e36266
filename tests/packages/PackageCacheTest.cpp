/*
 * Feeds small tagged texts to Package::createFromCache through a temporary stream and checks what
 * comes back: the package and its dependencies, the running line counter, the logged warnings and
 * the exact error text. Good records come first, then malformed and overlong ones. Later tests
 * close the loop by writing packages with writeToCache and reading them again, and by piping real
 * dpkg-query and rpm output into the reader. The tests depend on the stream position: a record
 * ends at its X line, and the next read starts right after it.
 */
#include "packages/Package.h"

#include "common/error.h"
#include "messages/Messages.h"
#include "packages/DebPackage.h"
#include "packages/Dependency.h"
#include "packages/DependencyFile.h"
#include "packages/RPMPackage.h"
#include "packages/Version.h"
#include "support/LogCapture.h"
#include "support/RpmBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

using testsupport::LogCapture;

namespace {

// An open stream over text, closed when the holder goes.
class TextFile {
public:
    // content is declared before file, so the text is stored before the stream opens. tmpfile
    // gives a stream for both writing and reading.
    explicit TextFile(const std::string& text) : content(text), file(std::tmpfile())
    {
        // A stream that was written to must be repositioned before it is read. The rewind does
        // this and also puts the reader at the first byte.
        std::fwrite(content.data(), 1, content.size(), file);
        std::rewind(file);
    }
    ~TextFile() { std::fclose(file); }
    // Two holders of one stream would close it twice, so copying is ruled out.
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    std::FILE* get() const { return file; }
    // Returns what the reader left behind, which shows exactly where it stopped. Although const,
    // it uses up the stream, so a second call gives an empty string.
    std::string rest() const
    {
        std::string s;
        // c is an int so that EOF stays distinct from the byte 0xFF.
        for (int c; (c = std::fgetc(file)) != EOF;) {
            s += static_cast<char>(c);
        }
        return s;
    }

private:
    std::string content;
    std::FILE* file;
};

using testsupport::printed;

// Reads every record of text as the repository does: white space between
// records is skipped, the end of the file ends the list.
std::vector<std::unique_ptr<Package>> readAll(std::FILE* file, int& counter)
{
    // The counter is handed on from record to record and runs on over the whole stream, but
    // newlines skipped by this loop are not added to it. An error in any record passes straight to
    // the caller and the list is lost.
    std::vector<std::unique_ptr<Package>> list;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            continue;
        }
        // The character just read is the first of a record, so it goes back for createFromCache to
        // see a whole tag. One pushed-back character is as much as the C library guarantees.
        std::ungetc(c, file);
        list.push_back(Package::createFromCache(file, counter));
    }
    return list;
}

// Expected messages are looked up by key, so the tests follow the catalog's wording rather than
// repeat it.
const std::string& catalog(const char* key)
{
    return Messages::getMessage(key);
}

}  // namespace

// Without an F line the result is an RPM package with a made-up file name, and without an A line
// the architecture prints as "all". The counter reaches 3 for the N, V and X lines.
TEST(PackageCache, MinimalRecordGetsDefaults)
{
    TextFile f("N:foo\nV:1.0\nX:\nN:next\n");
    int counter = 0;
    auto p = Package::createFromCache(f.get(), counter);
    EXPECT_NE(dynamic_cast<RPMPackage*>(p.get()), nullptr);
    EXPECT_EQ(printed(*p), "foo-1.0.all");
    EXPECT_EQ(p->getFileName(), "dummy_filename_foo-1.0.rpm");
    EXPECT_TRUE(p->getRequires().empty() && p->getProvides().empty());
    EXPECT_EQ(p->getType(), Package::TYPE_NONE);
    EXPECT_EQ(counter, 3);
    // The reader must not take anything past the X line, or the next record would lose its start.
    EXPECT_EQ(f.rest(), "N:next\n");
}

// The counter starts at 10 to show that the reader adds to it rather than resetting it. The text
// has 30 lines, and the leading comment line and the ignored S line count too, which gives 40.
TEST(PackageCache, ReadsValuesOfEveryTag)
{
    TextFile f("# comment\n"
               "  F:foo-3:1.0-2.x86_64.rpm  \n"
               "N: foo\nE:3\nV:1.0\nL:2\nA:x86_64\nf:1700000100\nB:1700000000\ns:2048\nS:ignored\n"
               "M:d41d8cd98f00b204e9800998ecf8427e\n"
               "R:bar >= 1.0\nR:rpmlib(PayloadIsXz) <= 5.2-1\nR:/bin/sh\nR:\n"
               "P:foo = 3:1.0-2\n"
               "P:/usr/bin/foo\nm:33261\n5:D41D8CD98F00B204E9800998ECF8427E\n"
               "P:/usr/lib/libfoo.so\nm:41471\n5:libfoo.so.1\n"
               "P:/usr/share/foo\n5:(none)\nm:16877\n"
               "P:/not/a/file\n"
               "C:oldfoo < 1.0\nO:foo-legacy\nX:whatever\n");
    int counter = 10;
    auto p = Package::createFromCache(f.get(), counter);
    EXPECT_EQ(counter, 10 + 30);
    EXPECT_EQ(printed(*p), "foo-3:1.0-2.x86_64");
    EXPECT_EQ(p->getFileName(), "foo-3:1.0-2.x86_64.rpm");
    EXPECT_EQ(p->getInstallTime(), 1700000100);
    EXPECT_EQ(p->getBuildTime(), 1700000000u);
    EXPECT_EQ(p->getSize(), 2048);
    // The digest is stored as bytes, so the leading hex pair "d4" becomes 0xd4.
    EXPECT_EQ(p->getMd5()[0], 0xd4);
    // Four R lines leave two requirements: the rpmlib(...) one and the empty one are dropped.
    ASSERT_EQ(p->getRequires().size(), 2u);
    EXPECT_EQ(printed(*p->getRequire(0)), "bar >= 1.0");
    // A required path becomes a file dependency by its name alone, whereas a provided path also
    // needs a mode or digest line.
    EXPECT_NE(dynamic_cast<DependencyFile*>(p->getRequire(1).get()), nullptr);
    ASSERT_EQ(p->getProvides().size(), 5u);
    EXPECT_NE(dynamic_cast<DependencyLogical*>(p->getProvide(0).get()), nullptr);
    auto* exe = dynamic_cast<DependencyFile*>(p->getProvide(1).get());
    ASSERT_NE(exe, nullptr);
    // Modes are written in decimal: 33261 is octal 0100755, a regular file with permissions
    // rwxr-xr-x.
    EXPECT_EQ(exe->getMode(), 33261);
    // The digest was given in upper case and comes back in lower case.
    EXPECT_EQ(exe->md5Text(), "d41d8cd98f00b204e9800998ecf8427e");
    auto* link = dynamic_cast<DependencyFile*>(p->getProvide(2).get());
    ASSERT_NE(link, nullptr);
    // Mode 41471 is octal 0120777, a symbolic link. For a link the 5 line holds the target instead
    // of a digest, and md5Text returns that target as well.
    EXPECT_STREQ(link->getLink(), "libfoo.so.1");
    EXPECT_EQ(link->md5Text(), "libfoo.so.1");
    auto* dir = dynamic_cast<DependencyFile*>(p->getProvide(3).get());
    ASSERT_NE(dir, nullptr);
    // Mode 16877 is octal 040755, a directory. Here the 5 line comes before the m line, so the two
    // are accepted in either order.
    EXPECT_TRUE(dir->isDirectory());
    // A path without mode or digest lines is a named provide.
    auto* named = dynamic_cast<DependencyLogical*>(p->getProvide(4).get());
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->name(), "/not/a/file");
    EXPECT_EQ(printed(*p->getConflict(0)), "oldfoo < 1.0");
    EXPECT_EQ(printed(*p->getObsolete(0)), "foo-legacy");
}

// "(none)" is what rpm prints for a tag that is not set. An absent epoch is not the same as epoch
// 0: with equal versions, the package without one sorts lower.
TEST(PackageCache, EpochNoneIsAbsentAndZeroIsExplicit)
{
    TextFile none("N:foo\nE:(none)\nV:1.0\nX:\n");
    TextFile zero("N:foo\nE:0\nV:1.0\nX:\n");
    int counter = 0;
    auto a = Package::createFromCache(none.get(), counter);
    auto b = Package::createFromCache(zero.get(), counter);
    EXPECT_FALSE(a->version().hasEpoch());
    EXPECT_TRUE(b->version().hasEpoch());
    EXPECT_LT(a->version(), b->version());
}

// The .deb ending of the F value selects the Debian class, and with it Debian ordering, where a
// tilde sorts before the end of the string. Hence 1.0~rc1 is lower than 1.0.
TEST(PackageCache, DebFileNameMakesADebianPackage)
{
    TextFile f("F:x_installed.deb\nN:x\nV:1.0~rc1\nA:amd64\nP:x-virtual\nX:\n");
    int counter = 0;
    auto p = Package::createFromCache(f.get(), counter);
    ASSERT_NE(dynamic_cast<DebPackage*>(p.get()), nullptr);
    EXPECT_LT(p->version(), Version("1.0"));
}

// An empty value does not count as an occurrence, so the second A line is still accepted. Two
// non-empty A lines fail, as the "repeated tag" row below shows.
TEST(PackageCache, SingleTagMayRepeatOnlyAfterAnEmptyValue)
{
    TextFile ok("N:foo\nV:1\nA:\nA:x86_64\nX:\n");
    int counter = 0;
    EXPECT_STREQ(Package::createFromCache(ok.get(), counter)->getArch(), "x86_64");
}

// An m line has meaning only after a P line. Here it follows an R line, so it is treated like the
// unknown Q tag: logged, skipped, and the rest of the record still read.
TEST(PackageCache, UnknownTagsAreLoggedAndIgnored)
{
    TextFile f("N:foo\nV:1\nQ:anything\nR:bar\nm:stray\nX:\n");
    LogCapture log(0);
    int counter = 0;
    auto p = Package::createFromCache(f.get(), counter);
    EXPECT_EQ(p->getRequires().size(), 1u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Warning: unknow tag in cache, whole line is: Q:anything'",
                                                     "Warning: unknow tag in cache, whole line is: m:stray'"}));
}

TEST(PackageCache, MalformedRecordsFailWithTheirError)
{
    // Some rows fail later than one might expect. A missing version is noticed only at the X line,
    // where the collected single tags are logged. A P line needs another line after it even when
    // its value is no path, because the reader looks ahead for mode and digest lines; so text
    // ending at "P:foo" fails there. When the input ends between lines, no annotation is added.
    const struct {
        const char* name;
        std::string input;
        const char* key;
        std::string annotation;  // the added message line; empty for none
        std::vector<std::string> logLines;
    } cases[] = {
        {"short line", "N:foo\nV:1\nA:x\nB:1\nf:1\ns:1\nL\nX:\n", "err_cache_shortline",
         "Error in Package::createFromCache: input line  7: L", {}},
        {"blank line", "N:foo\n\nX:\n", "err_cache_shortline", "Error in Package::createFromCache: input line  2: ", {}},
        {"none only", "N:foo\n(none)\n", "err_cache_shortline",
         "Error in Package::createFromCache: input line  2: ", {}},
        {"no colon", "N:foo\nV=1\n", "err_cache_semicolon", "Error in Package::createFromCache: input line  2: V=1", {}},
        {"repeated tag", "N:foo\nA:i386\nA:x86_64\n", "err_cache_multitag",
         "Error in Package::createFromCache: input line  3: A:x86_64",
         {"Invalid cache format: tag 'A' occured twice, second in 'A:x86_64'"}},
        {"single after relation", "N:foo\nV:1\nR:foo\nL:1\n", "err_cache_multitag",
         "Error in Package::createFromCache: input line  4: L:1",
         {"Invalid cache format: multi-occured fields mixed with single-occured fields",
          "Error in Package::createFromCache: input line  4:L:1"}},
        {"no version", "F:f.rpm\nN:foo\nM:\nX:\n", "err_cache_pkgvers",
         "Error in Package::createFromCache: input line  4: X:", {" 'A=' 'E=' 'F=f.rpm' 'L=' 'M=' 'N=foo' 'V='"}},
        {"end after provide", "N:foo\nV:1\nP:foo", "err_cache_descend",
         "Error in Package::createFromCache: input line  3: P:foo", {}},
        {"end after mode", "N:foo\nV:1\nP:/x\nm:33188\n", "err_cache_descend",
         "Error in Package::createFromCache: input line  4: m:33188", {}},
        {"short mode line", "N:foo\nV:1\nP:/x\nm\nX:\n", "err_cache_shortline",
         "Error in Package::createFromCache: input line  4: m", {}},
        {"end of file", "N:foo\n", "err_cache_unexpend", "", {"createFromCache(): package must terminated with 'X'"}},
        {"empty file", "", "err_cache_unexpend", "", {"createFromCache(): package must terminated with 'X'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextFile f(c.input);
        LogCapture log(2);
        int counter = 0;
        try {
            Package::createFromCache(f.get(), counter);
            // FAIL leaves the test body, so the rows after a record that wrongly reads are not
            // run.
            FAIL() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(e.e_class, 1);
            EXPECT_EQ(e.repeat, 1);
            EXPECT_EQ(e.sysState, 1);
            EXPECT_EQ(e.support, 3);
            // In the printed text the annotation with the line number comes before the catalog
            // message.
            std::string expected = c.annotation.empty() ? "" : c.annotation + "\n";
            expected += catalog(c.key) + "\n";
            EXPECT_EQ(e.text(), expected);
        }
        // Compared for each row, so an empty list demands that the failure logs nothing.
        EXPECT_EQ(log.lines(), c.logLines);
    }
}

TEST(PackageCache, ValueErrorsAreAnnotatedWithTheirLine)
{
    const struct {
        const char* input;
        const char* annotation;
    } cases[] = {
        {"N:foo\nV:1\ns:12a\nX:\n", "Error in Package::createFromCache: input line  4: X:"},
        {"N:foo\nV:1\nM:abc\nX:\n", "Error in Package::createFromCache: input line  4: X:"},
        {"F:foo.tgz\nN:foo\nV:1\nR:bar\n", "Error in Package::createFromCache: input line  4: R:bar"},
        {"N:foo\nV:1\nP:/x\nm:1x\nX:\n", "Error in Package::createFromCache: input line  4: m:1x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        TextFile f(c.input);
        int counter = 0;
        try {
            Package::createFromCache(f.get(), counter);
            FAIL() << "no error";
        } catch (const error& e) {
            // The value's own error comes first in lines and the annotation is added behind it, so
            // at least two entries are needed and the last one is compared.
            ASSERT_GE(e.lines.size(), 2u);
            EXPECT_EQ(e.lines.back(), c.annotation);
        }
    }
}

TEST(PackageCache, LongLinesAreReadWhole)
{
    // "/usr/share/" has 11 characters, so the path has 11 + 4987 = 4998, and "P:" brings the line
    // to 5000.
    std::string path = "/usr/share/" + std::string(4987, 'p');  // a 5000-character line with its tag
    std::string name(3000, 'n');
    TextFile f("N:" + name + "\nV:1\nR:" + std::string(1022, 'r') + "\nP:" + path + "\nm:41471\n5:" +
               std::string(2000, 'l') + "\nX:\n");
    int counter = 0;
    auto p = Package::createFromCache(f.get(), counter);
    // Each line counts once however long it is: N, V, R, P, m, 5 and X.
    EXPECT_EQ(counter, 7);
    EXPECT_EQ(p->getName(), std::string(name));
    EXPECT_EQ(p->getRequire(0)->name(), std::string(1022, 'r'));
    EXPECT_EQ(p->getProvide(0)->name(), path);
    EXPECT_EQ(("P:" + path).size(), 5000u);
}

TEST(PackageCache, OverlongLinesAreRefusedWithTheirNumber)
{
    // The limit is 1 MiB and includes the tag but not the newline: "R:" plus limit - 2 characters
    // is exactly the limit and still reads. The refusal text below spells out the same number, so
    // the two must change together.
    const std::size_t limit = 1048576;
    const std::string refusal =
        "Invalid format of the system packages cache file: a line is longer than 1048576 bytes.\n";
    // An error quotes only the first 80 characters of an overlong line, the two of the tag and 78
    // of the value, followed by "...".
    const struct {
        const char* name;
        std::string input;
        std::string annotation;  // empty when the record reads
    } cases[] = {
        {"relation line", "N:foo\nV:1\nR:" + std::string(2 * limit, 'r') + "\nX:\n",
         "Error in Package::createFromCache: input line  3: R:" + std::string(78, 'r') + "...\n"},
        {"line after a provide", "N:foo\nV:1\nP:/x\n5:" + std::string(2 * limit, 'l') + "\nX:\n",
         "Error in Package::createFromCache: input line  4: 5:" + std::string(78, 'l') + "...\n"},
        {"line at the limit", "N:foo\nV:1\nR:" + std::string(limit - 2, 'r') + "\nX:\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextFile f(c.input);
        int counter = 0;
        if (c.annotation.empty()) {
            EXPECT_EQ(Package::createFromCache(f.get(), counter)->getRequire(0)->name().size(), limit - 2);
            continue;
        }
        try {
            Package::createFromCache(f.get(), counter);
            // Unlike FAIL, this lets the check of the remaining stream and the other rows go on.
            ADD_FAILURE() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(e.e_class, 1);
            EXPECT_EQ(e.text(), c.annotation + refusal);
        }
        // The rest of the overlong line is passed over, not read as lines of its own.
        EXPECT_EQ(f.rest(), "X:\n");
    }
}

TEST(PackageCache, AHugeLineCostsNoMoreThanTheLimit)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // A pipe holds only a small amount, so writing must run beside reading; in a single thread the
    // first large write would block for good. Closing the write end gives the reader its end of
    // file.
    std::thread writer([&] {
        const std::string head = "N:foo\nV:1\nR:";
        std::string chunk(1 << 20, 'r');
        bool ok = ::write(ends[1], head.data(), head.size()) == static_cast<ssize_t>(head.size());
        for (int i = 0; ok && i < 256; ++i) {
            ok = ::write(ends[1], chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
        }
        ok = ok && ::write(ends[1], "\nX:\n", 4) == 4;
        ::close(ends[1]);
    });
    // The stream takes over the descriptor, so the fclose below also closes the read end.
    std::FILE* file = ::fdopen(ends[0], "r");
    // ru_maxrss is the peak memory use of the process, in KiB on Linux, so the difference is how
    // far this read raised the peak. The bound of 64 * 1024 KiB is 64 MiB, a quarter of the 256
    // MiB line.
    struct rusage before;
    ::getrusage(RUSAGE_SELF, &before);
    int counter = 0;
    try {
        Package::createFromCache(file, counter);
        ADD_FAILURE() << "no error";
    } catch (const error& e) {
        EXPECT_NE(e.text().find("input line  3: R:"), std::string::npos) << e.text();
    }
    struct rusage after;
    ::getrusage(RUSAGE_SELF, &after);
    // The writer must finish before the read end is closed, or its next write would raise SIGPIPE.
    // It can finish because the reader consumes the overlong line to its end before it throws.
    writer.join();
    std::fclose(file);
    // A 256 MiB line; the reader holds at most 1 MiB of it.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
}

TEST(PackageCache, WrittenRecordsReadBackEqual)
{
    std::vector<std::unique_ptr<Package>> originals;
    originals.push_back(Package::createFromFile("foo", "3:1.0-2.el8", "foo-1.0-2.el8.x86_64.rpm"));
    // Refers to the package itself, not to the vector's element, so growth of the vector does not
    // affect it.
    Package& foo = *originals.back();
    foo.setArch("x86_64");
    foo.setInstallTime(1700000100);
    foo.setBuildTime(1700000000);
    foo.setSize("4096");
    // Has 64 hex digits, the length of a SHA-256 digest, so both the 16 bytes of getMd5 and the
    // getSha256 value are compared below.
    foo.setMd5("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    foo.addRequire("bar >= 1:2.0-1");
    foo.addRequire("/bin/sh");
    foo.addProvide("foo = 3:1.0-2.el8");
    foo.addProvide(std::shared_ptr<Dependency>(
        new DependencyFile("/usr/bin/foo", 0100755, "d41d8cd98f00b204e9800998ecf8427e", &foo)));
    foo.addProvide(std::shared_ptr<Dependency>(new DependencyFile("/usr/lib/libfoo.so", 0120777, "libfoo.so.1", &foo)));
    foo.addProvide(std::shared_ptr<Dependency>(new DependencyFile("/usr/share/foo", 040755, "", &foo)));
    // Has neither mode nor digest, yet must come back as a file entry. The written form therefore
    // has to keep it apart from a path that is merely a named provide.
    foo.addProvide(std::shared_ptr<Dependency>(new DependencyFile("/usr/share/doc", 0, "", &foo)));
    foo.addConflict("foo-old < 1.0");
    foo.addObsolete("foo-legacy");
    originals.push_back(Package::createFromFile("libc6", "2.36-9+deb12u3", "libc6_installed.deb"));
    originals.back()->setArch("amd64");
    originals.back()->addProvide("libc6-compat");
    originals.push_back(Package::createFromFile("plain", "0.1", "plain.rpm"));

    std::ostringstream written;
    for (const auto& p : originals) {
        p->writeToCache(written);
        // Adds white space between records, which readAll has to skip.
        written << "\n";
    }
    TextFile f(written.str());
    int counter = 0;
    auto copies = readAll(f.get(), counter);
    // Fatal on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(copies.size(), originals.size());
    for (std::size_t k = 0; k < copies.size(); ++k) {
        const Package& a = *originals[k];
        const Package& b = *copies[k];
        SCOPED_TRACE(printed(a));
        // A package with no architecture gains the reader's default on the way: "plain-0.1" comes
        // back as "plain-0.1.all".
        EXPECT_EQ(printed(b), printed(a) + (*a.getArch() ? "" : ".all"));
        EXPECT_EQ(typeid(a), typeid(b));
        // The version's class decides how it compares, so the Debian package must get its Debian
        // version type back.
        EXPECT_EQ(typeid(a.version()), typeid(b.version()));
        EXPECT_TRUE(a.version() == b.version());
        EXPECT_EQ(const_cast<Package&>(a).getFileName(), const_cast<Package&>(b).getFileName());
        EXPECT_EQ(a.getInstallTime(), b.getInstallTime());
        EXPECT_EQ(a.getBuildTime(), b.getBuildTime());
        EXPECT_EQ(a.getSize(), b.getSize());
        EXPECT_EQ(std::string(a.getMd5(), a.getMd5() + 16), std::string(b.getMd5(), b.getMd5() + 16));
        EXPECT_EQ(a.getSha256(), b.getSha256());
        const std::pair<const Package::dependencies_t*, const Package::dependencies_t*> lists[] = {
            {&a.getRequires(), &b.getRequires()},
            {&a.getProvides(), &b.getProvides()},
            {&a.getConflicts(), &b.getConflicts()},
            {&a.getObsoletes(), &b.getObsoletes()},
        };
        for (const auto& [la, lb] : lists) {
            ASSERT_EQ(la->size(), lb->size());
            for (std::size_t j = 0; j < la->size(); ++j) {
                const Dependency& da = *(*la)[j];
                const Dependency& db = *(*lb)[j];
                EXPECT_EQ(typeid(da), typeid(db));
                EXPECT_TRUE(da.equals((*lb)[j])) << printed(da) << " / " << printed(db);
                if (auto* fa = dynamic_cast<const DependencyFile*>(&da)) {
                    auto& fb = static_cast<const DependencyFile&>(db);
                    EXPECT_EQ(fa->getMode(), fb.getMode());
                    EXPECT_EQ(fa->md5Text(), fb.md5Text());
                    EXPECT_EQ(fa->getLink(), fb.getLink());
                }
            }
        }
    }
}

TEST(PackageCache, ReadsTheInstalledDebianPackagesOfThisMachine)
{
    // The installed-system query for dpkg, as the Debian source runs it.
    auto result = testsupport::sh(
        "dpkg-query --show '--showformat=s:${Status}\\nF:${Package}_installed.deb\\nN:${Package}\\nV:${Version}\\n"
        "A:${Architecture}\\nP:, ${Provides}\\nX:\\n'| awk '/^s:install ok/,/^X:/ { if (!/^s:/) print $0 }'| "
        "awk -F ', ' '/^P:, / { for (i=2; i<=NF && $i; i++) print \"P:\" $i; next } 1'");
    // The first awk keeps only records whose status starts with "install ok" and drops the status
    // line. The second splits the provides into one P line each: "P:, a, b" becomes "P:a" and
    // "P:b", and a bare "P:, " yields no line at all.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Counts the installed packages independently of the awk filter. The output ends in a newline,
    // which is why one is added to the list size in the comparison.
    auto installed = testsupport::sh("dpkg-query -W -f='${Status}\\n' | grep -c '^install ok'");
    TextFile f(result.out);
    int counter = 0;
    auto list = readAll(f.get(), counter);
    EXPECT_EQ(std::to_string(list.size()) + "\n", installed.out);
    for (const auto& p : list) {
        ASSERT_NE(dynamic_cast<DebPackage*>(p.get()), nullptr) << printed(*p);
    }
    // Keeps the test from passing on an empty or nearly empty package list.
    EXPECT_GT(list.size(), 100u);
}

// Builds a small package, queries it with rpm and reads the answer, so the reader is tried on the
// tool's own output, including "(none)" for the install time of a package that is not installed.
TEST(PackageCache, ReadsTheFullQueryOfARealRpm)
{
    testsupport::TempDir t;
    const auto files = testsupport::rpm::buildText(R"(Name: foo
Epoch: 3
Version: 1.0
Release: 2
Summary: fixture
License: MIT
BuildArch: noarch
Requires: baz >= 1.0
Requires: /bin/sh
Provides: bar = 2.0
Conflicts: oldfoo < 1.0
Obsoletes: foo-legacy
%description
fixture
%install
mkdir -p %{buildroot}/usr/share/foo
echo hello > %{buildroot}/usr/share/foo/a.txt
ln -s a.txt %{buildroot}/usr/share/foo/b.txt
%files
%dir /usr/share/foo
/usr/share/foo/a.txt
/usr/share/foo/b.txt
)", t / "rpms");
    ASSERT_EQ(files, std::vector<std::string>{t / "rpms/foo-1.0-2.noarch.rpm"});
    // Square brackets repeat their part for each element of an array tag. The 5 line joins digest
    // and link target, because a regular file fills only the first and a link only the second.
    const std::string format =
        "F:system_installed_%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm\\nN:%{NAME}\\nE:%{EPOCH}\\nV:%{VERSION}\\n"
        "L:%{RELEASE}\\nA:%{ARCH}\\nf:%{INSTALLTIME}\\nB:%{BUILDTIME}\\n[R:%{REQUIRENAME} %{REQUIREFLAGS:depflags} "
        "%{REQUIREVERSION}\\n][P:%{PROVIDENAME} %{PROVIDEFLAGS:depflags} %{PROVIDEVERSION}\\n][P:%{FILENAMES}\\n"
        "m:%{FILEMODES}\\n5:%{FILEMD5S}%{FILELINKTOS}\\n][C:%{CONFLICTNAME} %{CONFLICTFLAGS:depflags} "
        "%{CONFLICTVERSION}\\n][O:%{OBSOLETENAME} %{OBSOLETEFLAGS:depflags} %{OBSOLETEVERSION}\\n]X:\\n";
    // Pointing HOME at the temporary directory keeps the user's own rpm macros out of the query.
    auto query = testsupport::sh("HOME=" + t.path() + " rpm -qp --queryformat '" + format + "' " + files[0]);
    ASSERT_EQ(query.exitCode, 0) << query.err;
    auto sha = testsupport::sh("printf 'hello\\n' | sha256sum");
    TextFile f(query.out);
    int counter = 0;
    auto list = readAll(f.get(), counter);
    ASSERT_EQ(list.size(), 1u) << query.out;
    Package& p = *list[0];
    EXPECT_NE(dynamic_cast<RPMPackage*>(&p), nullptr);
    EXPECT_EQ(printed(p), "foo-3:1.0-2.noarch");
    // The expected order is that of the query output, where /bin/sh comes first although the spec
    // names baz first.
    std::vector<std::string> requires;
    for (const auto& r : p.getRequires()) {
        requires.push_back(printed(*r));
    }
    // The rpmlib requirements rpm adds are dropped.
    EXPECT_EQ(requires, (std::vector<std::string>{"/bin/sh", "baz >= 1.0"}));
    // a.txt holds "hello" and a newline, the same bytes as hashed above. md5Text gives the first
    // 32 of the 64 hex digits, and hasWideDigest tells that the digest read was longer.
    std::string digest = sha.out.substr(0, 32);
    // Without these flags a file entry absent from the list would go unnoticed, as its checks
    // would simply not run.
    bool sawFile = false;
    bool sawLink = false;
    bool sawDirectory = false;
    for (const auto& provide : p.getProvides()) {
        auto* file = dynamic_cast<DependencyFile*>(provide.get());
        // Named provides such as "bar = 2.0" are in the same list and are passed over here.
        if (!file) {
            continue;
        }
        if (file->name() == "/usr/share/foo/a.txt") {
            sawFile = true;
            EXPECT_TRUE(file->isRegular());
            EXPECT_EQ(file->md5Text(), digest);
            EXPECT_TRUE(file->hasWideDigest());
        } else if (file->name() == "/usr/share/foo/b.txt") {
            sawLink = true;
            EXPECT_EQ(file->getMode(), 41471);
            EXPECT_STREQ(file->getLink(), "a.txt");
        } else if (file->name() == "/usr/share/foo") {
            sawDirectory = true;
            EXPECT_TRUE(file->isDirectory());
        }
    }
    EXPECT_TRUE(sawFile && sawLink && sawDirectory) << query.out;
    ASSERT_EQ(p.getConflicts().size(), 1u);
    EXPECT_EQ(printed(*p.getConflict(0)), "oldfoo < 1.0");
    ASSERT_EQ(p.getObsoletes().size(), 1u);
    EXPECT_EQ(printed(*p.getObsolete(0)), "foo-legacy");
}
