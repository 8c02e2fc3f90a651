/*
 * Exercises static file serving against a real directory tree on disk, then path cleaning,
 * duration and log line formatting, and the recovery middleware. The fixture writes its files and
 * mounts the handler for GET and HEAD before each test; a test then sends a request through the
 * engine in-process and compares the answer, copied into plain strings. Expected values rest on
 * that setup, above all on the eleven bytes of a.txt and its fixed modification time. The tests
 * after the fixture's own use none of it: they call a function directly or build their own engine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "http/middleware.h"
#include "http/route_tree.h"
#include "http/static_files.h"
#include "support/request.h"

namespace fs = std::filesystem;

namespace {

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. Tests within one process
    // share this path, so TearDown has to remove the tree before the next SetUp.
    base_ = fs::temp_directory_path() / fs::path("static-test-" + std::to_string(::getpid()));
    fs::create_directories(base_ / "uploads" / "sub");
    fs::create_directories(base_ / "uploads" / "site");
    write("uploads/a.txt", "hello world");
    // The upper-case extension and the leading JPEG bytes agree, so image/jpeg is expected
    // whichever of them decides.
    write("uploads/photo.JPG", "\xff\xd8\xff\xe0 jpeg");
    // Without an extension only the content can give the type, here the PNG signature at its
    // start.
    write("uploads/noext", "\x89PNG\r\n\x1a\n....");
    write("uploads/site/index.html", "<html>home</html>");
    // Lies one level above the served folder: the file that the escape tests try to reach.
    write("secret.txt", "outside");
    struct utimbuf t {
      1700000000, 1700000000
    };
    // Has to follow the write, which would set the time to now. 1700000000 is Tue, 14 Nov 2023
    // 22:13:20 GMT, the date that the Last-Modified and conditional checks spell out.
    utime((base_ / "uploads/a.txt").c_str(), &t);
    engine_.root().GET("/uploads/*filepath", {http::StaticFiles((base_ / "uploads").string())});
    engine_.root().HEAD("/uploads/*filepath", {http::StaticFiles((base_ / "uploads").string())});
  }
  void TearDown() override { fs::remove_all(base_); }

  // The temporary stream closes at the end of the statement, so the content is on disk on return.
  // The parent folder must exist already: a failed open goes unreported.
  void write(const std::string& rel, const std::string& content) { std::ofstream(base_ / rel) << content; }

  // Filled by position in get(), so the order of the members must match the return list there.
  struct Result {
    int status;
    std::string body, type, location, range, length, modified, nosniff;
  };
  // The answer's body: its text, or the bytes its file body names.
  static std::string bodyOf(const http::Context& ctx) {
    const auto& file = ctx.fileBody();
    if (!file) return ctx.responseBody();
    std::string out(file->length(), '\0');
    // pread takes the offset from the file body and leaves the descriptor's own position alone, so
    // a range answer yields just its part. A short read is reported here and the test goes on.
    EXPECT_EQ(::pread(file->fd(), out.data(), out.size(), static_cast<off_t>(file->offset())),
              static_cast<ssize_t>(out.size()));
    return out;
  }
  Result get(std::string target, std::vector<std::pair<std::string, std::string>> headers = {},
             std::string method = "GET") {
    http::Context ctx;
    testing_support::makeRequest(ctx, method, target, headers);
    engine_.serve(ctx);
    // The context ends with this call, so the header values are copied into strings that outlive
    // it.
    return {ctx.status(),
            bodyOf(ctx),
            std::string(ctx.responseHeader("Content-Type")),
            std::string(ctx.responseHeader("Location")),
            std::string(ctx.responseHeader("Content-Range")),
            std::string(ctx.responseHeader("Content-Length")),
            std::string(ctx.responseHeader("Last-Modified")),
            std::string(ctx.responseHeader("X-Content-Type-Options"))};
  }

  fs::path base_;
  http::Engine engine_{http::Mode::Test};
};

TEST_F(StaticFilesTest, ServesFilesWithTypeAndModificationTime) {
  auto r = get("/uploads/a.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello world");
  EXPECT_EQ(r.type, "text/plain; charset=utf-8");
  EXPECT_EQ(r.modified, "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(r.nosniff, "nosniff");
  EXPECT_EQ(get("/uploads/photo.JPG").type, "image/jpeg");
  EXPECT_EQ(get("/uploads/noext").type, "image/png");

  // HEAD must announce the full length of 11 while carrying no body.
  auto head = get("/uploads/a.txt", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.length, "11");
  EXPECT_EQ(head.nosniff, "nosniff");
}

TEST_F(StaticFilesTest, LinksThatLeadOutsideTheRootAre404) {
  fs::create_symlink(base_ / "secret.txt", base_ / "uploads" / "out.txt");
  // Points at the parent of the served folder, so a path through it can leave the root and also
  // come back in, as up/uploads/a.txt does below.
  fs::create_symlink(base_, base_ / "uploads" / "up");
  fs::create_symlink(base_ / "uploads" / "a.txt", base_ / "uploads" / "in.txt");
  for (std::string target :
       {"/uploads/out.txt", "/uploads/up/secret.txt", "/uploads/up/uploads/../secret.txt"}) {
    auto r = get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "") << target;
  }
  // A sibling folder whose name begins with the root's name is outside it all the same.
  fs::create_directories(base_ / "uploads-old");
  // The path of uploads-old starts with the characters of the path of uploads, so comparing the
  // two as bare string prefixes would wrongly count it as inside.
  write("uploads-old/x.txt", "sibling");
  fs::create_symlink(base_ / "uploads-old", base_ / "uploads" / "old");
  // A folder's index file that is itself a link out.
  fs::create_directories(base_ / "uploads" / "linked");
  fs::create_symlink(base_ / "secret.txt", base_ / "uploads" / "linked" / "index.html");
  for (std::string target : {"/uploads/old/x.txt", "/uploads/linked/"}) {
    auto r = get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "") << target;
  }
  // A link that stays inside is served like its target.
  auto inside = get("/uploads/in.txt");
  EXPECT_EQ(inside.status, 200);
  EXPECT_EQ(inside.body, "hello world");
  // Passes through the outer folder but ends inside the root: where the resolved path ends
  // decides, not the way there.
  EXPECT_EQ(get("/uploads/up/uploads/a.txt").status, 200);
}

TEST_F(StaticFilesTest, NeverLeavesTheRootAndMissingFilesAre404WithEmptyBody) {
  for (std::string target :
       {"/uploads/../secret.txt", "/uploads/%2e%2e/secret.txt", "/uploads/..%2fsecret.txt",
        "/uploads/sub/../../secret.txt", "/uploads/missing.png", "/uploads/a.txt%00.png"}) {
    // The targets climb with plain dots, encoded dots, an encoded slash and through an existing
    // subfolder. In the last one %00 decodes to a NUL, which would cut a C string down to the
    // existing a.txt.
    auto r = get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "") << target;
  }
}

TEST_F(StaticFilesTest, DirectoriesRedirectServeIndexAndNeverList) {
  auto noSlash = get("/uploads/sub");
  EXPECT_EQ(noSlash.status, 301);
  // A relative location: seen from /uploads/sub it resolves to /uploads/sub/.
  EXPECT_EQ(noSlash.location, "sub/");
  auto listing = get("/uploads/sub/");
  EXPECT_EQ(listing.status, 404);
  EXPECT_EQ(listing.body, "");
  auto index = get("/uploads/site/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<html>home</html>");
  // Naming the index file redirects to its folder, so one page has one address: ./ resolves to
  // /uploads/site/.
  EXPECT_EQ(get("/uploads/site/index.html").location, "./");
  EXPECT_EQ(get("/uploads/").status, 404);
}

// The file has 11 bytes, at positions 0 to 10. A suffix of 5 starts at 11 - 5 = 6, an end of 100
// is cut to 10, and a start of 20 lies past the end and gives 416. Several ranges at once, or an
// If-Range date that differs from the file's, give the whole file with 200.
TEST_F(StaticFilesTest, RangesAndConditionalRequests) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body, range;
  } cases[] = {
      {{{"Range", "bytes=0-4"}}, 206, "hello", "bytes 0-4/11"},
      {{{"Range", "bytes=6-"}}, 206, "world", "bytes 6-10/11"},
      {{{"Range", "bytes=-5"}}, 206, "world", "bytes 6-10/11"},
      {{{"Range", "bytes=4-100"}}, 206, "o world", "bytes 4-10/11"},
      {{{"Range", "bytes=20-30"}}, 416, "invalid range\n", "bytes */11"},
      {{{"Range", "bytes=0-1,3-4"}}, 200, "hello world", ""},
      {{{"Range", "bytes=0-4"}, {"If-Range", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 206, "hello", "bytes 0-4/11"},
      {{{"Range", "bytes=0-4"}, {"If-Range", "Mon, 13 Nov 2023 22:13:20 GMT"}}, 200, "hello world", ""},
      {{{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 304, "", ""},
      {{{"If-Modified-Since", "Mon, 13 Nov 2023 22:13:20 GMT"}}, 200, "hello world", ""},
      {{{"If-Unmodified-Since", "Mon, 13 Nov 2023 22:13:20 GMT"}}, 412, "", ""},
      {{{"If-None-Match", "*"}}, 304, "", ""},
  };
  for (const auto& c : cases) {
    auto r = get("/uploads/a.txt", c.headers);
    // The first header's value labels a failure, so each case needs at least one header.
    EXPECT_EQ(r.status, c.status) << c.headers[0].second;
    EXPECT_EQ(r.body, c.body) << c.headers[0].second;
    EXPECT_EQ(r.range, c.range) << c.headers[0].second;
  }
}

// A .. with nothing left to remove is dropped at the root. Doubled slashes, single dots and a
// trailing slash go too, and an empty path becomes the root.
TEST(CleanPathTest, NeverClimbsAboveRoot) {
  EXPECT_EQ(http::cleanPath("/a/../b/"), "/b");
  EXPECT_EQ(http::cleanPath("/../../etc/passwd"), "/etc/passwd");
  EXPECT_EQ(http::cleanPath("//a//./b"), "/a/b");
  EXPECT_EQ(http::cleanPath(""), "/");
}

// Below a minute one unit is used, with a fraction free of trailing zeros: 1500ns is 1.5µs. From a
// minute on the parts are spelled out, so 90500ms is 1m30.5s, and an hour keeps its zero minutes.
TEST(FormatDurationTest, ShortUnits) {
  using namespace std::chrono;
  EXPECT_EQ(http::formatDuration(0ns), "0s");
  EXPECT_EQ(http::formatDuration(999ns), "999ns");
  EXPECT_EQ(http::formatDuration(1500ns), "1.5µs");
  EXPECT_EQ(http::formatDuration(1234567ns), "1.234567ms");
  EXPECT_EQ(http::formatDuration(2s), "2s");
  EXPECT_EQ(http::formatDuration(90500ms), "1m30.5s");
  EXPECT_EQ(http::formatDuration(3601s), "1h0m1s");
}

// Latency stays in milliseconds with three rounded decimals whatever its size: 1234567ns gives
// 1.235 and 90s gives 90000.000. Colour codes wrap the status alone.
TEST(RequestLogLineTest, Layout) {
  using namespace std::chrono_literals;
  struct Case {
    int status;
    std::chrono::nanoseconds latency;
    std::string client, method, target;
    bool colour;
    std::string want;
  } cases[] = {
      {200, 1234567ns, "127.0.0.1", "GET", "/api/v1/public/brands?page=2&locale=cn", false,
       "[request] 2024/05/06 07:08:09 200 GET /api/v1/public/brands?page=2&locale=cn 1.235 ms 127.0.0.1\n"},
      {404, 90s, "2001:db8::1", "OPTIONS", "/x", false,
       "[request] 2024/05/06 07:08:09 404 OPTIONS /x 90000.000 ms 2001:db8::1\n"},
      // The target stays one token: no byte of it can end the line or split the fields.
      {400, 56us, "::1", "GET", "/a b\nc\x7f\xe4\xb8\xad\"\\", false,
       "[request] 2024/05/06 07:08:09 400 GET /a%20b%0Ac%7F%E4%B8%AD\"\\ 0.056 ms ::1\n"},
      {500, 1ms, "10.0.0.1", "POST", "/p", true,
       "[request] 2024/05/06 07:08:09 \033[31m500\033[0m POST /p 1.000 ms 10.0.0.1\n"},
      // A clock stepped back still gives a readable line.
      {200, -1234567ns, "::1", "GET", "/", false, "[request] 2024/05/06 07:08:09 200 GET / -1.235 ms ::1\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::requestLogLine("2024/05/06 07:08:09", c.status, c.latency, c.client, c.method, c.target,
                                   c.colour),
              c.want);
}

// Kept out of line so that the throw has a return address within this function; inlined into the
// handler, it would leave hasFrameIn() nothing to find.
[[gnu::noinline]] void throwBoom() { throw std::runtime_error("boom"); }

// Whether one of the report's frames is a return address inside `function` (within its first bytes).
bool hasFrameIn(const std::string& report, void (*function)()) {
  const auto start = reinterpret_cast<uintptr_t>(function);
  std::smatch m;
  // Takes the hexadecimal address in brackets from each stack line, resuming after the previous
  // match.
  for (auto it = report.cbegin();
       std::regex_search(it, report.cend(), m, std::regex(R"(\n  at [^\n]*\[0x([0-9a-f]+)\])"));
       it = m.suffix().first) {
    const uintptr_t address = std::stoull(m[1].str(), nullptr, 16);
    // A return address follows a call instruction, so it can't equal the function's first byte.
    if (address > start && address < start + 256) return true;
  }
  return false;
}

TEST(RecoveryTest, FaultBecomes500WithEmptyBodyAndAReportThatShowsTheRequestInDebugModeOnly) {
  for (const auto mode : {http::Mode::Debug, http::Mode::Release}) {
    SCOPED_TRACE(mode == http::Mode::Debug ? "debug" : "release");
    // The engine's own mode stays the same in both rounds; only the mode given to the middleware
    // changes.
    http::Engine engine(http::Mode::Test);
    engine.use(http::Recovery(mode));
    engine.root().GET("/boom", {[](http::Context& ctx) {
                        // Body text written before the fault, which must not reach the client.
                        ctx.responseBody() = "partial";
                        throwBoom();
                      }});
    http::Context ctx;
    testing_support::makeRequest(ctx, "GET", "/boom?token=t", {{"Authorization", "Bearer secret-token"}});
    testing::internal::CaptureStderr();
    engine.serve(ctx);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx.status(), 500);
    EXPECT_EQ(ctx.responseBody(), "");
    EXPECT_TRUE(std::regex_search(
        report,
        std::regex(R"(^\[fault\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d request failed unexpectedly: boom\n)")))
        << report;
    // Neither the header's value nor the query may appear in either mode; debug mode prints a star
    // in their place.
    EXPECT_EQ(report.find("secret-token"), std::string::npos);
    EXPECT_EQ(report.find("token=t"), std::string::npos);
    const bool debug = mode == http::Mode::Debug;
    EXPECT_EQ(report.find("\n  GET /boom?* HTTP/1.1\n") != std::string::npos, debug) << report;
    EXPECT_EQ(report.find("\n  Authorization: *\n") != std::string::npos, debug) << report;
    // The stack is the one of the throw, not of the catch.
    EXPECT_TRUE(hasFrameIn(report, &throwBoom)) << report;
  }
}

}  // namespace
