// The file system below the root: files, ranges, directories and listings,
// traversal attempts, uploads and removals, and digest authentication.

#include "httpd/HttpdTestSupport.h"
#include "support/Mounted.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

using namespace httpdtest;

namespace {

// The byte at offset n is the digit n % 10, so a range that is off by one shows in the body.
std::string hundredBytes()
{
    std::string s;
    for (int i = 0; i < 100; ++i) {
        s += static_cast<char>('0' + i % 10);
    }
    return s;
}

/// A document root with a few files, a directory with a password file, and a
/// secret beside the root.
class Files : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share this tree; those that upload work in a
    // directory of their own.
    static void SetUpTestSuite()
    {
        // Held by a pointer so that TearDownTestSuite decides when the directory is removed.
        top = new testsupport::TempDir();
        root = *top / "www";
        // One directory is named a b"q: its space and quote need encoding in an address, and
        // quoting here in the shell.
        testsupport::sh("mkdir -p '" + root + "/dir' '" + root + "/a b\"q' '" + root + "/sub/idx' '" + root +
                        "/aliased'");
        // Lies next to the root, and its text is the mark the traversal test looks for in replies.
        testsupport::writeFile(*top / "outside.txt", "OUTSIDE-SECRET\n");
        testsupport::writeFile(root + "/f100.txt", hundredBytes());
        for (const char* name : {"a.html", "b.css", "c.png", "d.tar.gz", "e.unknown", "f.JPG", "g.svg", "h.xyz"}) {
            // Each file holds its own name, so a test can derive the expected body from the path.
            testsupport::writeFile(root + "/" + name, name);
        }
        testsupport::writeFile(root + "/dir/<b>x&\"y", "x");
        // Digest authentication stores the MD5 of user:realm:password in place of the password.
        // The command's output ends with a line feed, which the file keeps.
        std::string hash = testsupport::sh("printf 'u:localhost:p' | md5sum | cut -c1-32").out;
        testsupport::writeFile(root + "/dir/.htpasswd", "u:localhost:" + hash);
        testsupport::writeFile(root + "/sub/index.html", "<p>index</p>\n");
        testsupport::writeFile(root + "/aliased/f", "aliased file\n");
        passwords = *top / "passwords";
        // The good entry comes last, after an overlong line, an empty one, one of colons alone and
        // one without a realm, and has text behind its 32 digits. A reader that stops at a bad
        // line would never find the user.
        testsupport::writeFile(passwords, std::string(300, 'z') + "\n\n:::\nu::x\nu:localhost:" +
                                              hash.substr(0, 32) + " trailing\n");
    }
    static void TearDownTestSuite()
    {
        delete top;
        top = nullptr;
    }
    static std::string get(const Server& server, const std::string& path, const std::vector<std::string>& more = {})
    {
        // With -D- the header is printed ahead of the body, and --path-as-is stops curl from
        // resolving the dots in paths like /../x before sending them.
        std::vector<std::string> args = {"-D-", "--path-as-is", server.url(path)};
        args.insert(args.end(), more.begin(), more.end());
        return curl(args).out;
    }
    /// The last of the replies curl printed (a digest exchange shows the challenge first).
    static std::string lastReply(const std::string& replies) { return replies.substr(replies.rfind("HTTP/1.1 ")); }
    // Returns the first match in the text, or an empty string when the header is missing, so
    // comparing with "" checks for its absence. The name is used as a regular expression.
    static std::string header(const std::string& reply, const std::string& name)
    {
        std::smatch m;
        return std::regex_search(reply, m, std::regex(name + ": ([^\r]*)\r\n")) ? m[1].str() : std::string();
    }

    static testsupport::TempDir* top;
    static std::string root, passwords;
};

testsupport::TempDir* Files::top = nullptr;
std::string Files::root, Files::passwords;

TEST_F(Files, TypesRangesAndDates)
{
    Server server({"-root", root, "-mime_types", "xyz=application/x-test"});
    // The longer ending .tar.gz has a type of its own, .JPG matches whatever its case, an unknown
    // ending counts as plain text, and .xyz gets the type given on the command line.
    const std::pair<const char*, const char*> types[] = {
        {"/a.html", "text/html"},         {"/b.css", "text/css"},         {"/c.png", "image/png"},
        {"/d.tar.gz", "application/x-tar-gz"}, {"/e.unknown", "text/plain"}, {"/f.JPG", "image/jpeg"},
        {"/g.svg", "image/svg+xml"},      {"/h.xyz", "application/x-test"},
    };
    for (const auto& t : types) {
        std::string reply = get(server, t.first);
        EXPECT_EQ(header(reply, "Content-Type"), t.second) << t.first;
        EXPECT_EQ(bodyOf(reply), std::string(t.first + 1));
    }

    std::string reply = get(server, "/f100.txt");
    EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(bodyOf(reply), hundredBytes());
    EXPECT_EQ(header(reply, "Accept-Ranges"), "bytes");
    struct stat st;
    ASSERT_EQ(stat((root + "/f100.txt").c_str(), &st), 0);
    char etag[64];
    // The tag is the modification time in hexadecimal, a dot and 64, which is the hexadecimal form
    // of the file's 100 bytes.
    std::snprintf(etag, sizeof etag, "\"%lx.64\"", static_cast<unsigned long>(st.st_mtime));
    EXPECT_EQ(header(reply, "Etag"), etag);
    // Sent back as received, so the date equals the file's own to the second and the file counts
    // as unchanged.
    std::string modified = header(reply, "Last-Modified");
    // A 304 carries no body, or a kept connection would read it as the next reply.
    EXPECT_EQ(get(server, "/f100.txt", {"-H", "If-Modified-Since: " + modified}),
              "HTTP/1.1 304 Not Modified\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\n");
    // Asked again over a bare socket, because curl does not print a body that wrongly follows a
    // 304.
    EXPECT_EQ(exchange("127.0.0.1", server.port(), "GET /f100.txt HTTP/1.0\r\nIf-Modified-Since: " + modified + "\r\n\r\n"),
              "HTTP/1.1 304 Not Modified\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\n");
    EXPECT_EQ(bodyOf(get(server, "/f100.txt", {"-H", "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT"})),
              hundredBytes());
    // A date in no known form counts as 1999-12-31: the file is newer.
    EXPECT_EQ(bodyOf(get(server, "/f100.txt", {"-H", "If-Modified-Since: yesterday-ish"})), hundredBytes());

    struct Range {
        const char* header;
        int status;
        const char* contentRange;
        std::string body;
    };
    const std::string all = hundredBytes();
    // The last offset is 99, so 90-500 is cut to 90-99, while 100-100, a reversed range and a
    // number too large to hold give 416. Forms the server does not handle, such as the last five
    // bytes or another unit, get the whole file with 200. Of several ranges only the first is
    // served.
    const Range ranges[] = {
        {"bytes=10-19", 206, "bytes 10-19/100", all.substr(10, 10)},
        {"bytes=90-500", 206, "bytes 90-99/100", all.substr(90)},
        {"bytes=95-", 206, "bytes 95-99/100", all.substr(95)},
        {"bytes=200-", 416, "bytes */100", ""},
        {"bytes=100-100", 416, "bytes */100", ""},
        {"bytes=50-40", 416, "bytes */100", ""},
        {"bytes=99999999999999999999999-", 416, "bytes */100", ""},
        {"bytes=-5", 200, "", all},
        {"bytes=", 200, "", all},
        {"items=1-2", 200, "", all},
        {"bytes=1-2,5-6", 206, "bytes 1-2/100", all.substr(1, 2)},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.header);
        reply = get(server, "/f100.txt", {"-H", std::string("Range: ") + r.header});
        // Nine characters of "HTTP/1.1 " and three of the status make up the 12.
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(r.status));
        // For a plain 200 the expected text is empty, which means that the header must be absent.
        EXPECT_EQ(header(reply, "Content-Range"), r.contentRange);
        if (r.status == 416) {
            // The body is "Error: 416" with its line end, 10 + 2 = 12 bytes, as Content-Length
            // says.
            EXPECT_EQ(reply, "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */100\r\n"
                             "Content-Type: text/plain\r\nContent-Length: 12\r\n\r\nError: 416\r\n");
        } else {
            EXPECT_EQ(bodyOf(reply), r.body);
            EXPECT_EQ(header(reply, "Content-Length"), std::to_string(r.body.size()));
        }
    }

    // File replies keep an HTTP/1.1 connection open; HEAD sends the header only.
    int fd = connectTo("::1", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "HEAD /f100.txt HTTP/1.1\r\n\r\nGET /a.html HTTP/1.1\r\n\r\nGET /b.css HTTP/1.1\r\n"
                            "Connection: close\r\n\r\n"));
    std::string both = readUntilClosed(fd);
    close(fd);
    // The HEAD reply announces 100 bytes but sends none: the next status line follows its empty
    // line directly.
    EXPECT_EQ(std::regex_search(both, std::regex("Content-Length: 100\r\nAccept-Ranges: bytes\r\n\r\nHTTP/1.1 200")),
              true)
        << both;
    EXPECT_NE(both.find("\r\n\r\na.htmlHTTP/1.1 200 OK"), std::string::npos) << both;
    EXPECT_EQ(both.substr(both.size() - 5), "b.css");
}

TEST_F(Files, DirectoriesIndexFilesAndListings)
{
    Server server({"-root", root});
    // The password file in /dir guards everything below it.
    const std::vector<std::string> user = {"--digest", "-u", "u:p"};
    EXPECT_EQ(get(server, "/dir/").substr(0, 26), "HTTP/1.1 401 Unauthorized\r");
    std::string reply = get(server, "/dir");
    // The missing slash is answered before any password is asked for, unlike /dir/ itself.
    EXPECT_EQ(reply, errorReply(301, "Moved Permanently\r\nLocation: /dir/"));
    // The path is decoded to find the directory and encoded again for the Location header.
    EXPECT_EQ(header(get(server, "/a%20b%22q"), "Location"), "/a%20b%22q/");
    // The encoded line end in the path must not begin a header line of its own in the reply.
    EXPECT_EQ(header(get(server, "/a%20b%22q%0d%0aX-Injected:%201"), "X-Injected"), "");

    std::string listing = get(server, "/dir/", user);
    EXPECT_NE(listing.find("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                           "<html><head><title>Index of /dir/</title>"),
              std::string::npos);
    // The name has to be escaped twice, in the link and in the text shown, or it would act as
    // markup in the page.
    EXPECT_NE(listing.find("<a href=\"/dir/&lt;b&gt;x&amp;&quot;y\">&lt;b&gt;x&amp;&quot;y</a></td><td>&nbsp;"),
              std::string::npos)
        << listing;
    EXPECT_EQ(listing.find("<b>x"), std::string::npos);
    EXPECT_EQ(listing.find(".htpasswd"), std::string::npos);
    EXPECT_NE(listing.find(">../</a>"), std::string::npos);
    // /dir has no directories below it, so the row marked as a directory is the one that leads to
    // the parent.
    EXPECT_NE(listing.find("&nbsp;&nbsp;&lt;DIR&gt;</td></tr>\n"), std::string::npos);

    // The name is refused at any depth, in its encoded form, and even where no such file exists:
    // 403 and not 404. A correct login does not help.
    for (const char* path : {"/dir/.htpasswd", "/dir/%2ehtpasswd", "/x/.htpasswd/y", "/.htpasswd"}) {
        EXPECT_EQ(lastReply(get(server, path, user)), errorReply(403, "Forbidden")) << path;
    }
    EXPECT_EQ(bodyOf(get(server, "/sub/")), "<p>index</p>\n");
    EXPECT_EQ(header(get(server, "/sub/"), "Content-Type"), "text/html");
    EXPECT_EQ(get(server, "/nothing/here"), errorReply(404, "Not Found"));

    // The first index name, idx, is a directory below /sub, so index.html is not served there and
    // the request ends as a refused listing. The two refusals differ in the case of their wording.
    Server closed({"-root", root, "-dir_list", "no", "-index_files", "idx,index.html"});
    EXPECT_EQ(lastReply(get(closed, "/dir/", user)), errorReply(403, "Directory Listing Denied"));
    EXPECT_EQ(get(closed, "/sub/"), errorReply(403, "Directory listing denied"));
}

TEST_F(Files, PathsNeverLeaveTheRootAndAliasesKeepTheirBoundary)
{
    Server server({"-root", root, "-aliases", "/x=" + root + "/aliased"});
    // The attempts mix plain and encoded dots, slashes and backslashes, and climb from the root,
    // from a directory and from the alias.
    const char* attempts[] = {
        "/../outside.txt",           "/%2e%2e/outside.txt",       "/..%2foutside.txt",
        "/..%5coutside.txt",         "/.%2e/outside.txt",         "/%2e%2e%2f%2e%2e%2fetc/passwd",
        "/..\\..\\etc\\passwd",      "//../../etc/passwd",        "/x/../../outside.txt",
        "/x/%2e%2e/%2e%2e/etc/passwd", "/dir/..%2f..%2f..%2fetc%2fpasswd", "/.%5c..%5c..%5coutside.txt",
    };
    for (const char* path : attempts) {
        // The status is left open, as the attempts may fail in different ways; what counts is that
        // neither the file beside the root nor the system's password file shows up.
        std::string reply = get(server, path);
        EXPECT_EQ(reply.find("OUTSIDE-SECRET"), std::string::npos) << path;
        EXPECT_EQ(reply.find("root:x:0:0"), std::string::npos) << path;
    }
    EXPECT_EQ(bodyOf(get(server, "/x/f")), "aliased file\n");
    EXPECT_EQ(get(server, "/x"), errorReply(301, "Moved Permanently\r\nLocation: /x/"));
    // An alias covers whole path parts: comparing letters alone would take /xyz for /x.
    EXPECT_EQ(get(server, "/xyz"), errorReply(404, "Not Found"));
}

/// The Authorization header curl sends for a digest challenge, captured by a
/// listener that prints what it receives.
TEST_F(Files, UploadsRemovalsAndDigestAuthentication)
{
    // Uploads change the tree, so this test has a root of its own and takes only the password file
    // from the suite.
    testsupport::TempDir dir;
    const std::string up = dir / "www";
    testsupport::sh("mkdir -p " + up + " && printf 'first' > " + dir / "one" + " && printf 'second!' > " +
                    dir / "two");
    Server open({"-root", up});
    testsupport::RunResult r = curl({"-D-", "-T", dir / "one", open.url("/f")});
    // Without -auth_PUT nobody may upload, so the answer is 401.
    EXPECT_EQ(r.out.substr(0, 26), "HTTP/1.1 401 Unauthorized\r") << r.out;

    Server server({"-root", up, "-auth_PUT", passwords, "-protect", "/guarded=" + passwords});
    auto code = [&](const std::vector<std::string>& args) {
        // curl gives the code of the last reply, so the 401 that opens each digest exchange does
        // not show up.
        std::vector<std::string> all = {"-o", "/dev/null", "-w", "%{http_code}"};
        all.insert(all.end(), args.begin(), args.end());
        return curl(all).out;
    };
    // Neither /new nor /new/deep exists yet, so the upload has to create them. A new file gives
    // 201, replacing it below gives 200.
    EXPECT_EQ(code({"--digest", "-u", "u:p", "-T", dir / "one", server.url("/new/deep/f")}), "201");
    EXPECT_EQ(testsupport::readFile(up + "/new/deep/f"), "first");
    EXPECT_EQ(code({"--digest", "-u", "u:p", "-T", dir / "two", server.url("/new/deep/f")}), "200");
    EXPECT_EQ(testsupport::readFile(up + "/new/deep/f"), "second!");
    EXPECT_EQ(code({"--digest", "-u", "u:wrong", "-T", dir / "one", server.url("/new/deep/f")}), "401");
    EXPECT_EQ(code({"--basic", "-u", "u:p", "-T", dir / "one", server.url("/new/deep/f")}), "401");
    EXPECT_EQ(code({"--digest", "-u", "u:p", "-T", dir / "one", "-H", "Range: bytes=0-1", server.url("/new/r")}),
              "501");
    EXPECT_EQ(code({"--digest", "-u", "u:p", "-X", "DELETE", server.url("/new/deep/f")}), "200");
    EXPECT_NE(access((up + "/new/deep/f").c_str(), F_OK), 0);
    // The file is gone by now, so removing it a second time is an error.
    EXPECT_EQ(code({"--digest", "-u", "u:p", "-X", "DELETE", server.url("/new/deep/f")}), "500");

    // "protect" guards its prefix only; the user reaches the environment.
    testsupport::writeFile(up + "/guarded.txt", "guarded\n");
    testsupport::writeFile(up + "/free.txt", "free\n");
    // The prefix /guarded is compared as text and so covers /guarded.txt as well, unlike an alias,
    // which stops at a path part.
    EXPECT_EQ(code({server.url("/guarded.txt")}), "401");
    EXPECT_EQ(code({"--digest", "-u", "u:p", server.url("/guarded.txt")}), "200");
    EXPECT_EQ(code({server.url("/free.txt")}), "200");

    // A header made for a nonce this server never issued, or one an hour old, gets a fresh challenge.
    std::string forged = "Authorization: Digest username=\"u\", realm=\"localhost\", nonce=\"";
    std::string hash = testsupport::sh("printf 'u:localhost:p' | md5sum | cut -c1-32").out.substr(0, 32);
    // Three nonces: the bare time, the current time with a made-up tail, and a time long past with
    // a tail of zeros.
    for (const std::string& nonce : {std::to_string(time(nullptr)), std::to_string(time(nullptr)) +
                                                                         std::string(32, 'a'),
                                     std::string("1000000000") + std::string(32, '0')}) {
        std::string ha2 = testsupport::sh("printf 'GET:/guarded.txt' | md5sum | cut -c1-32").out.substr(0, 32);
        // The response is computed as the digest scheme asks, from the right password hash, nonce,
        // count, client nonce, qop and request hash. Everything but the nonce is correct, so a 401
        // can only come from the nonce.
        std::string response =
            testsupport::sh("printf '" + hash + ":" + nonce + ":00000001:c:auth:" + ha2 + "' | md5sum | cut -c1-32")
                .out.substr(0, 32);
        // The uri, nc, cnonce and qop given here must equal those in the hash above, or the
        // request would be refused for a different reason.
        std::string request = "GET /guarded.txt HTTP/1.0\r\n" + forged + nonce +
                              "\", uri=\"/guarded.txt\", qop=auth, nc=00000001, cnonce=\"c\", response=\"" + response +
                              "\"\r\n\r\n";
        std::string reply = exchange("127.0.0.1", server.port(), request);
        EXPECT_EQ(reply.substr(0, 26), "HTTP/1.1 401 Unauthorized\r") << nonce;
        EXPECT_NE(reply.find("WWW-Authenticate: Digest qop=\"auth\", realm=\"localhost\", nonce=\""),
                  std::string::npos);
    }

    // Broken Authorization headers: refused, never a crash.
    for (const std::string& value :
         {std::string("Digest "), std::string("Digest username=\"u\""), std::string("Digest username=\"u, nonce=\""),
          std::string("Digest ,,,,,,,,,,,,,,,,,,,,,,=,=,="), std::string("Digest username=") + std::string(1000, 'u'),
          std::string("Digest response=\"") + std::string(30000, 'r')}) {
        std::string reply = exchange("127.0.0.1", server.port(),
                                     "GET /guarded.txt HTTP/1.0\r\nAuthorization: " + value + "\r\n\r\n");
        EXPECT_EQ(reply.substr(0, 26), "HTTP/1.1 401 Unauthorized\r") << value.substr(0, 40);
    }
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.err().find("AddressSanitizer"), std::string::npos) << server.err();
}

TEST_F(Files, UploadFailuresAnswerAndTheServerGoesOn)
{
    testsupport::TempDir dir;
    const std::string up = dir / "www";
    // Declared after dir and before the server, so at the end of the test the server goes first,
    // then the mount, then the directory beneath it.
    const testsupport::Mounted small = testsupport::Mounted::tmpfs(up, "size=64k");
    ASSERT_TRUE(small.ok()) << small.failure();
    testsupport::writeFile(up + "/plain", "x");
    Server server({"-root", up, "-auth_PUT", passwords});
    auto put = [&](const std::string& path, const std::vector<std::string>& more) {
        // The method is forced to PUT, so a call without a body still sends an upload, which is
        // how the missing length is tested.
        std::vector<std::string> args = {"-D-", "--digest", "-u", "u:p", "-X", "PUT", server.url(path)};
        args.insert(args.end(), more.begin(), more.end());
        return curl(args).out;
    };
    // A body larger than the free space: the reply tells how much was written.
    testsupport::sh("head -c 300000 /dev/zero > " + dir / "big");
    // 300000 bytes cannot fit into a file system of 64k, which is 65536 bytes.
    std::string reply = put("/full", {"-T", dir / "big"});
    // Searched for instead of compared from the start, because the digest challenge is printed
    // ahead of the final reply.
    EXPECT_NE(reply.find("HTTP/1.1 201 OK\r\nContent-Length: "), std::string::npos) << reply;
    EXPECT_LT(std::stoul(header(reply, "Content-Length")), 300000u);
    // Frees the space again, so the next failures do not come from a full disk.
    testsupport::sh("rm -f " + up + "/full");
    EXPECT_NE(put("/nolength", {}).find("HTTP/1.1 411 Length Required"), std::string::npos);
    // /plain is a file, so no directory for /plain/below can be made; the check after it shows
    // that the file kept its content.
    EXPECT_NE(put("/plain/below", {"--data-binary", "x"}).find("HTTP/1.1 500 PUT Error"), std::string::npos);
    EXPECT_EQ(curl({server.url("/plain")}).out, "x");
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(Files, AdministrationPageAnswersACheckedUser)
{
    // The variable's value holds markup, which the page shows among the settings and therefore has
    // to escape.
    Server server({"-root", root, "-cfg_uri", "/admin", "-protect", "/admin=" + passwords, "-cgi_env",
                   "X='><script>alert(1)</script>"});
    std::string page = curl({"--digest", "-u", "u:p", server.url("/admin")}).out;
    EXPECT_NE(page.find("<html><body><h1>ZUHTTPD v. 1.41</h1>"), std::string::npos) << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
    EXPECT_NE(page.find("&#39;&gt;&lt;script&gt;"), std::string::npos) << page;
    // In the form o names the option and v its new value; an unknown name is turned down with 400.
    std::string bad = curl({"-D-", "--digest", "-u", "u:p", "-d", "o=no_such&v=1", server.url("/admin")}).out;
    EXPECT_NE(bad.find("HTTP/1.1 400 Bad request"), std::string::npos) << bad;
    std::string saved = curl({"--digest", "-u", "u:p", "-d", "o=dir_list&v=no", server.url("/admin")}).out;
    EXPECT_NE(saved.find("Saved: dir_list=no"), std::string::npos) << saved;
    // The new value works at once in the running server: this directory has no index file, so
    // without listings the request is refused.
    EXPECT_EQ(curl({"-D-", server.url("/a%20b%22q/")}).out, errorReply(403, "Directory Listing Denied"));
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
