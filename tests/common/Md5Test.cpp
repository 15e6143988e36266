/*
 * Compares the MD5 functions with the md5sum command and with published digests, and checks that a
 * digest fed in pieces through BackgroundDigest equals one computed in a single step. Test data
 * comes from a seeded generator, so a failure can be repeated with the same bytes.
 */
#include "common/Md5.h"

#include "common/Digest.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>

using testsupport::TempDir;

namespace {

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string data(size, '\0');
    for (char& c : data) {
        c = static_cast<char>(generator() & 0xff);
    }
    return data;
}

// md5sum prints the 32 hex digits first and the file name after them, so the name is cut off here.
std::string md5sumOf(const std::string& path)
{
    testsupport::RunResult r = testsupport::run({"md5sum", "-b", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.substr(0, 32);
}

}  // namespace

TEST(Md5, FileDigestEqualsMd5sumAroundBlockBoundaries)
{
    TempDir dir;
    // Sizes around the 64-byte MD5 block, its padding limit and the 8192-byte
    // read block, plus a large file.
    const std::size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 8191, 8192, 8193, 10 * 1024 * 1024};
    unsigned seed = 1;
    for (std::size_t size : sizes) {
        const std::string path = dir / ("data" + std::to_string(size));
        const std::string data = randomBytes(size, seed++);
        testsupport::writeFile(path, data);
        const std::string expected = md5sumOf(path);
        EXPECT_EQ(md5HexOfFile(path), expected) << size << " bytes";
        EXPECT_EQ(md5HexOfData(data), expected) << size << " bytes";

        // The spare bytes reveal an overrun: 32 digits and the terminating zero fill indexes 0 to
        // 32, so index 33 must still hold 'z'.
        char buffer[40];
        std::memset(buffer, 'z', sizeof buffer);
        ASSERT_EQ(md5OfFile(path.c_str(), buffer), buffer);
        EXPECT_EQ(std::string(buffer), expected);
        EXPECT_EQ(buffer[33], 'z');  // writes exactly 33 bytes

        // Without a buffer the function returns an array that the caller owns.
        std::unique_ptr<char[]> owned = md5OfFile(path.c_str());
        ASSERT_TRUE(owned);
        EXPECT_EQ(std::string(owned.get()), expected);
    }
}

TEST(Md5, KnownDigests)
{
    // RFC 1321, appendix A.5.
    EXPECT_EQ(md5HexOfData(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5HexOfData("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5HexOfData("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5, MissingFileGivesNoDigest)
{
    TempDir dir;
    const std::string missing = dir / "missing";
    char buffer[33] = "unchanged";
    EXPECT_EQ(md5OfFile(missing.c_str(), buffer), nullptr);
    // The caller's buffer must not be touched when the file cannot be read.
    EXPECT_STREQ(buffer, "unchanged");
    EXPECT_EQ(md5OfFile(missing.c_str()), nullptr);
    EXPECT_EQ(md5HexOfFile(missing), "");
}

TEST(Digest, PiecesFedBehindTheFeederGiveTheDigestOfTheWhole)
{
    // More than the few MiB that may wait, in pieces of odd sizes.
    const std::string data = randomBytes(9 << 20, 7);
    for (Digest::Kind kind : {Digest::md5, Digest::sha256}) {
        Digest whole(kind);
        whole.update(data.data(), data.size());
        BackgroundDigest pieces(kind);
        // Bytes fed before reset must not count, even if they are still waiting to be processed.
        pieces.update("thrown away", 11);
        pieces.reset();
        // 9 MiB gives 94 full pieces and a last one of 36902 bytes, which std::min keeps inside
        // the data.
        for (std::size_t at = 0; at < data.size(); at += 100003) {
            pieces.update(data.data() + at, std::min<std::size_t>(100003, data.size() - at));
        }
        EXPECT_EQ(pieces.hex(), whole.hex());
        EXPECT_EQ(pieces.hex(), whole.hex());  // asking again changes nothing
    }
    Digest md5(Digest::md5);
    md5.update(data.data(), data.size());
    EXPECT_EQ(md5.hex(), md5HexOfData(data));
    // The kind is told from the length of the hex text: 64 digits for SHA-256, 32 for MD5.
    EXPECT_EQ(Digest::kindOf(std::string(64, 'a')), Digest::sha256);
    EXPECT_EQ(Digest::kindOf(std::string(32, 'a')), Digest::md5);
}
