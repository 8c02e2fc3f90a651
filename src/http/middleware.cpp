#include "http/middleware.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "http/log_sink.h"
#include "http/text.h"

namespace http {

namespace {

// Writes v / 10^digits with trailing zeros of the fraction removed.
std::string fraction(uint64_t v, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac != 0) {
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

// Appends the target in double quotes with Go's escaping; plain ASCII, the usual case, needs no escaping.
void appendQuoted(fmt::memory_buffer& out, std::string_view s) {
  const bool plain = std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  if (!plain) return (void)fmt::format_to(std::back_inserter(out), "{:?}", s);
  out.push_back('"');
  out.append(s);
  out.push_back('"');
}

// Pads to `width` columns as fmt's alignment does (a column per code point).
void appendPadded(fmt::memory_buffer& out, std::string_view s, size_t width, bool right) {
  const size_t columns = static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  const size_t pad = columns < width ? width - columns : 0;
  if (right) out.append(std::string(pad, ' '));
  out.append(s);
  if (!right) out.append(std::string(pad, ' '));
}

const char* statusColour(int status) {
  if (status >= 200 && status < 300) return "\033[97;42m";
  if (status >= 300 && status < 400) return "\033[90;47m";
  if (status >= 400 && status < 500) return "\033[90;43m";
  return "\033[97;41m";
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  std::string sign = ns < 0 ? "-" : "";
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  if (u == 0) return "0s";
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + fraction(u, 3) + "µs";
  if (u < 1000000000) return sign + fraction(u, 6) + "ms";
  uint64_t hours = u / 3600000000000ULL;
  uint64_t minutes = u / 60000000000ULL % 60;
  uint64_t secNs = u % 60000000000ULL;
  std::string out = sign;
  if (hours) out += std::to_string(hours) + "h";
  if (hours || minutes) out += std::to_string(minutes) + "m";
  return out + fraction(secNs, 9) + "s";
}

std::string logTimestamp() {
  // Formatted once per second per thread: the conversion to local time takes a process-wide lock.
  thread_local std::time_t cachedSecond = -1;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d - %H:%M:%S", &tm);
    cached = buf;
    cachedSecond = now;
  }
  return cached;
}

HandlerFunc Logger() {
  return [](Context& ctx) {
    auto start = std::chrono::steady_clock::now();
    ctx.next();
    auto latency = std::chrono::steady_clock::now() - start;
    LogSink& sink = LogSink::stdoutSink();
    std::string_view target = ctx.target();  // path and query as sent
    int status = ctx.status();
    fmt::memory_buffer line;
    if (sink.isTerminal()) {
      fmt::format_to(std::back_inserter(line), "[HTTP] {} |{} {:3} \033[0m| {:>13} | {:>15} | {:<7} ",
                     logTimestamp(), statusColour(status), status, formatDuration(latency), ctx.clientIP(),
                     ctx.method());
    } else {
      // The same layout as above without colours, assembled by hand: it is written for every request.
      line.append(std::string_view("[HTTP] "));
      line.append(logTimestamp());
      line.append(std::string_view(" | "));
      appendPadded(line, std::to_string(status), 3, true);
      line.append(std::string_view(" | "));
      appendPadded(line, formatDuration(latency), 13, true);
      line.append(std::string_view(" | "));
      appendPadded(line, ctx.clientIP(), 15, true);
      line.append(std::string_view(" | "));
      appendPadded(line, ctx.method(), 7, false);
      line.push_back(' ');
    }
    appendQuoted(line, target);
    line.push_back('\n');
    sink.write(std::string(line.data(), line.size()));
  };
}

HandlerFunc Recovery(Mode mode) {
  return [mode](Context& ctx) {
    try {
      ctx.next();
    } catch (const std::exception& e) {
      std::string report = fmt::format("[Recovery] {} panic recovered:\n", logTimestamp());
      if (mode == Mode::Debug) {
        // Credentials stay out of the report: the query (it may carry a token) and secret headers are masked.
        report += fmt::format("{} {}{} HTTP/1.1\n", ctx.method(), ctx.rawPath(), ctx.rawQuery().empty() ? "" : "?*");
        for (const auto& [name, value] : ctx.requestHeaders()) {
          bool secret = equalsIgnoreCase(name, "Authorization") || equalsIgnoreCase(name, "Cookie") ||
                        equalsIgnoreCase(name, "X-SSG-Token") || equalsIgnoreCase(name, "X-Sign");
          report += secret ? fmt::format("{}: *\n", name) : fmt::format("{}: {}\n", name, value);
        }
      }
      report += fmt::format("{}\n", e.what());
      std::fputs(report.c_str(), stderr);
      std::fflush(stderr);
      ctx.abort();
      if (!ctx.written()) {
        ctx.responseBody().clear();
        ctx.respond(500, "", "");
      }
    }
  };
}

}  // namespace http
