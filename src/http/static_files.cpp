/*
 * Serves files and folder indexes from below a root folder. The handler that StaticFiles returns
 * cleans the requested path, opens it, and only then checks through the descriptor that the target
 * lies inside the root, before it redirects, picks index.html or calls serveFile. There the
 * preconditions come first, then the content type, then the range, and each step may end the
 * answer early. The file's bytes are not read into the answer: its descriptor goes to the Context,
 * and the connection sends from it later.
 */
#include "http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <utility>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "pkg/text/ascii.h"
#include "pkg/text/space.h"
#include "pkg/timefmt/second_cache.h"

namespace http {

namespace {

// Owns one descriptor, with -1 for none, so that each early return of the handler closes what it
// opened.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, so the destructor does not close a descriptor that has a new owner.
  int release() { return std::exchange(fd, -1); }
};

// Whether an open file lies inside root once every link is followed: a link inside the folder may
// point anywhere. Asked of the descriptor, so that the file checked is the file served.
bool insideRoot(int fd, const std::string& realRoot) {
  if (realRoot.empty()) return false;
  char path[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  // readlink cuts a long target without an error, so a result that fills the buffer may be
  // incomplete and is refused.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return false;
  std::string_view real(path, static_cast<size_t>(n));
  // The test below would look for a slash after the root's own and refuse "/etc".
  if (realRoot == "/") return true;
  // The slash after the prefix keeps "/srv/www-old" from passing for "/srv/www". Indexing is in
  // range because a path equal to the root has already matched.
  return real == realRoot || (real.starts_with(realRoot) && real[realRoot.size()] == '/');
}

// Gives an empty string when the path cannot be resolved, which insideRoot answers with false.
std::string realPathOf(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string httpTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, timefmt::kHttpDate, &tm);
  return buf;
}

std::optional<std::time_t> parseHttpTime(std::string_view s) {
  // The preferred form and the two obsolete ones that clients may still send.
  for (const char* format : {timefmt::kHttpDate, "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    // A fresh tm for each format, as a failed attempt may have filled some fields.
    std::tm tm{};
    std::string text(s);
    const char* end = strptime(text.c_str(), format, &tm);
    // The whole text must match: a date with anything after it counts as unparsed. timegm reads
    // the fields as UTC, whatever the local zone.
    if (end && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

struct Range {
  uint64_t start, length;
};

// Unsatisfiable also covers a malformed header; None means there was no header at all.
enum class RangeResult { None, Ok, Unsatisfiable, Multiple };

// Writes out only when the result is Ok. For a size of 1000, "bytes=0-499" gives {0, 500},
// "bytes=900-2000" is cut to {900, 100} and "bytes=-200" gives {800, 200}.
RangeResult parseRange(std::string_view header, uint64_t size, Range& out) {
  if (header.empty()) return RangeResult::None;
  if (!header.starts_with("bytes=")) return RangeResult::Unsatisfiable;
  std::string_view byteRanges = header.substr(6);
  if (byteRanges.find(',') != std::string_view::npos) return RangeResult::Multiple;
  byteRanges = text::trimAsciiSpace(byteRanges);
  size_t dash = byteRanges.find('-');
  if (dash == std::string_view::npos) return RangeResult::Unsatisfiable;
  std::string_view first = text::trimAsciiSpace(byteRanges.substr(0, dash)),
                   last = text::trimAsciiSpace(byteRanges.substr(dash + 1));
  auto number = [](std::string_view s) -> std::optional<uint64_t> {
    // Nineteen digits always fit in 64 bits, so stoull cannot throw for overflow.
    if (s.empty() || s.size() > 19 || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::stoull(std::string(s));
  };
  if (first.empty()) {  // suffix range: the last N bytes
    auto n = number(last);
    if (!n) return RangeResult::Unsatisfiable;
    // A suffix longer than the file means all of it; "-0" or an empty file leaves nothing to send.
    uint64_t len = std::min(*n, size);
    if (len == 0) return RangeResult::Unsatisfiable;
    out = {size - len, len};
    return RangeResult::Ok;
  }
  auto start = number(first);
  // This also turns away every start in an empty file, so size - 1 below cannot wrap.
  if (!start || *start >= size) return RangeResult::Unsatisfiable;
  uint64_t end = size - 1;
  if (!last.empty()) {
    auto e = number(last);
    if (!e || *e < *start) return RangeResult::Unsatisfiable;
    end = std::min(*e, size - 1);
  }
  out = {*start, end - *start + 1};
  return RangeResult::Ok;
}

// pread may return less than asked, hence the loop. An end of file before length bytes counts as
// failure, as when the file shrank after its size was taken.
bool readAt(int fd, uint64_t offset, uint64_t length, std::string& out) {
  out.resize(length);
  uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

void redirect(Context& ctx, std::string location) {
  if (!ctx.rawQuery().empty()) location += "?" + std::string(ctx.rawQuery());
  ctx.setHeader("Location", location);
  ctx.respond(301, "", "");
}

// Drops trailing slashes first: "/a/b/" gives "b", and "/" gives an empty name.
std::string_view baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

void notFound(Context& ctx) { ctx.respond(404, "", ""); }

// Takes the descriptor out of file only in the last step; on every earlier return it stays with
// the caller, whose Fd closes it.
void serveFile(Context& ctx, Fd& file, const struct stat& st, std::string_view name) {
  const int fd = file.fd;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // Whole seconds, like HTTP dates: with the fraction kept, a date the client echoes back would
  // look older than the file.
  std::time_t modified = st.st_mtim.tv_sec;
  ctx.setHeader("Last-Modified", httpTime(modified));
  bool getOrHead = ctx.method() == "GET" || ctx.method() == "HEAD";

  // Preconditions on the modification time (no entity tags are issued).
  if (auto ifMatch = ctx.findHeader("If-Match")) {
    if (text::trimAsciiSpace(*ifMatch) != "*") return ctx.respond(412, "", "");
  } else if (auto ius = ctx.findHeader("If-Unmodified-Since"); ius && modified > 0) {
    // A date that does not parse is ignored, as if the header were absent.
    if (auto t = parseHttpTime(*ius); t && modified > *t) return ctx.respond(412, "", "");
  }
  if (auto inm = ctx.findHeader("If-None-Match")) {
    // Any other value cannot match, so the file is sent; If-Modified-Since is then not consulted,
    // even when present.
    if (text::trimAsciiSpace(*inm) == "*") {
      if (getOrHead) {
        ctx.setStatus(304);
        return ctx.markWritten();
      }
      return ctx.respond(412, "", "");
    }
  } else if (auto ims = ctx.findHeader("If-Modified-Since"); ims && getOrHead && modified > 0) {
    if (auto t = parseHttpTime(*ims); t && modified <= *t) {
      ctx.setStatus(304);
      return ctx.markWritten();
    }
  }

  std::string type = contentTypeByExtension(name);
  if (type.empty()) {
    std::string head;
    // 512 bytes at most are looked at. An empty file reads nothing and is typed as plain text.
    if (!readAt(fd, 0, std::min<uint64_t>(size, 512), head)) return notFound(ctx);
    type = sniffContentType(head);
  }
  ctx.setHeader("Content-Type", type);
  ctx.setHeader("Accept-Ranges", "bytes");

  std::string_view rangeHeader = ctx.header("Range");
  if (auto ifRange = ctx.findHeader("If-Range"); ifRange && !rangeHeader.empty()) {
    auto t = parseHttpTime(*ifRange);
    // Only the exact modification time keeps the range. An entity tag does not parse as a date, so
    // it too gets the whole file.
    if (!t || *t != modified) rangeHeader = {};
  }
  Range range{0, size};
  int status = 200;
  switch (parseRange(rangeHeader, size, range)) {
    case RangeResult::Ok:
      status = 206;
      ctx.setHeader("Content-Range", fmt::format("bytes {}-{}/{}", range.start, range.start + range.length - 1, size));
      break;
    case RangeResult::Unsatisfiable:
      // For an empty file the range is dropped and the answer is a 200 of length 0, since range
      // still holds its initial {0, size}.
      if (size > 0) {
        ctx.setHeader("Content-Range", fmt::format("bytes */{}", size));
        ctx.setHeader("Content-Type", "text/plain; charset=utf-8");
        return ctx.respond(416, "", "invalid range\n");
      }
      break;
    case RangeResult::None:
    case RangeResult::Multiple:  // served whole, which a client must accept
      break;
  }
  ctx.setHeader("Content-Length", std::to_string(range.length));
  ctx.respond(status, "", "");
  // A HEAD answer announces the length but attaches no file.
  if (ctx.method() != "HEAD") ctx.setFileBody(FileBody(file.release(), range.start, range.length));
}

}  // namespace

// The result starts with a slash, has no trailing one unless it is "/" alone, and cannot climb
// above its start: "/a/./b//../c/" gives "/a/c" and "../../x" gives "/x".
std::string cleanPath(std::string_view p) {
  std::vector<std::string_view> parts;
  while (!p.empty()) {
    size_t slash = p.find('/');
    std::string_view seg = p.substr(0, slash);
    p = slash == std::string_view::npos ? std::string_view{} : p.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

// Looks at the last dot of the last segment, in lower case: "photo.JPG" is found as ".jpg". An
// empty result makes serveFile look at the content instead.
std::string contentTypeByExtension(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp4", "video/mp4"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webm", "video/webm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  std::string_view base = baseName(name);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(base.substr(dot));
  for (char& c : ext) c = text::lowerAscii(c);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return {};
}

std::string sniffContentType(std::string_view head) {
  auto startsWith = [&](std::string_view sig) { return head.starts_with(sig); };
  if (startsWith("\x89PNG\r\n\x1a\n")) return "image/png";
  if (startsWith("\xff\xd8\xff")) return "image/jpeg";
  if (startsWith("GIF87a") || startsWith("GIF89a")) return "image/gif";
  // The size check makes the six bytes at offset 8 complete; the four before them are skipped, as
  // they hold the RIFF length.
  if (head.size() >= 14 && startsWith("RIFF") && head.substr(8, 6) == "WEBPVP") return "image/webp";
  if (startsWith("%PDF-")) return "application/pdf";
  if (startsWith("\xef\xbb\xbf")) return "text/plain; charset=utf-8";
  if (startsWith("\xfe\xff")) return "text/plain; charset=utf-16be";
  if (startsWith("\xff\xfe")) return "text/plain; charset=utf-16le";
  // When the head is all white space the search finds nothing, and min turns that into an empty
  // view instead of an exception from substr.
  std::string_view text = head.substr(std::min(head.find_first_not_of("\t\n\x0c\r "), head.size()));
  for (std::string_view tag : {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<BODY", "<TITLE", "<DIV", "<P",
                               "<TABLE", "<A", "<STYLE", "<IFRAME", "<H1", "<FONT", "<BR", "<!--"}) {
    // The tag must be followed by a space or ">", so "<Abc" is not taken for "<A". The strict size
    // comparison keeps that next character in range.
    if (text.size() > tag.size() && text::equalsIgnoreCase(text.substr(0, tag.size()), tag) &&
        (text[tag.size()] == ' ' || text[tag.size()] == '>'))
      return "text/html; charset=utf-8";
  }
  if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
  // Control bytes that text does not use mean binary data. Bytes from 0x80 up pass, so UTF-8
  // counts as text.
  for (unsigned char c : head)
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f))
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

HandlerFunc StaticFiles(std::string root) {
  return [root = std::move(root), realRoot = realPathOf(root)](Context& ctx) {
    // Browsers must not guess a type other than the one sent: an uploaded file could pass for a page.
    ctx.setHeader("X-Content-Type-Options", "nosniff");
    ctx.setStatus(404);
    std::string_view requested = ctx.param("filepath");
    // c_str() would end at the zero byte, and open would see a shorter name than the one checked.
    if (requested.find('\0') != std::string_view::npos) return notFound(ctx);
    std::string clean = cleanPath(requested);
    std::string full = root + clean;

    // Without O_NONBLOCK, opening a FIFO that has no writer would hang the thread; the
    // regular-file check below then refuses it.
    Fd file{::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return notFound(ctx);
    if (!insideRoot(file.fd, realRoot.empty() ? realPathOf(root) : realRoot)) return notFound(ctx);

    if (requested.ends_with("/index.html")) return redirect(ctx, "./");
    if (S_ISDIR(st.st_mode)) {
      // Without the final slash, a browser would resolve the page's relative links against the
      // parent folder.
      if (!requested.ends_with('/')) return redirect(ctx, std::string(baseName(ctx.rawPath())) + "/");
      // Opened relative to the folder's descriptor, so it comes from the very folder checked
      // above. index.html may itself be a link, so it gets its own check.
      Fd index{::openat(file.fd, "index.html", O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
      struct stat ist {};
      if (index.fd < 0 || ::fstat(index.fd, &ist) != 0 || !S_ISREG(ist.st_mode)) return notFound(ctx);
      if (!insideRoot(index.fd, realRoot.empty() ? realPathOf(root) : realRoot)) return notFound(ctx);
      return serveFile(ctx, index, ist, "index.html");
    }
    if (!S_ISREG(st.st_mode)) return notFound(ctx);
    // cleanPath dropped the slash, so "/a.txt/" opened the file; "../a.txt" leads the client back
    // to "/a.txt".
    if (requested.ends_with('/')) return redirect(ctx, "../" + std::string(baseName(requested)));
    serveFile(ctx, file, st, clean);
  };
}

}  // namespace http
