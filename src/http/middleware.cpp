/*
 * Supplies the two middlewares that wrap a handler chain, one logging each request and one turning
 * exceptions into a 500 answer, with the text formatting they need. Both call next() and do their
 * work around it. Logger has no handling for exceptions, so Recovery must sit inside it in the
 * chain: a throw that passed through Logger would leave the request without a log line.
 */
#include "http/middleware.h"

#include <fmt/format.h>

#include <charconv>

#include "http/throw_trace.h"
#include "pkg/output/console.h"
#include "pkg/output/log_sink.h"
#include "pkg/text/ascii.h"
#include "pkg/timefmt/second_cache.h"

namespace http {

namespace {

// Writes v / 10^digits with trailing zeros of the fraction removed.
std::string fraction(uint64_t v, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac != 0) {
    // The fraction is padded to its full width before zeros are trimmed, or its leading zeros
    // would be lost: 1050000 with 6 digits gives "050000", then "05", so "1.05".
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

// Keeps the target one token on one line: spaces, control bytes and non-ASCII bytes become %XX.
void appendTarget(std::string& out, std::string_view target) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : target) {
    const auto b = static_cast<unsigned char>(c);
    // A percent sign passes unchanged, so escapes the client sent are not encoded twice. The byte
    // is made unsigned first, since a negative char would pass for a small value and index kHex
    // wrongly.
    if (b > 0x20 && b < 0x7f) {
      out += c;
    } else {
      const char escaped[3] = {'%', kHex[b >> 4], kHex[b & 15]};
      out.append(escaped, sizeof escaped);
    }
  }
}

void appendDecimal(std::string& out, uint64_t v, int width = 1) {
  // The largest 64-bit value has 20 digits, so the conversion always fits.
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  for (auto n = end - digits; n < width; ++n) out += '0';
  out.append(digits, end);
}

const char* statusColour(int status) {
  if (status < 300) return "\033[32m";  // green
  if (status < 400) return "\033[36m";  // cyan
  if (status < 500) return "\033[33m";  // yellow
  return "\033[31m";                    // red
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  std::string sign = ns < 0 ? "-" : "";
  // Negating the smallest int64 would overflow; adding one before the negation and again after it,
  // as unsigned, avoids that.
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  if (u == 0) return "0s";
  if (u < 1000) return sign + std::to_string(u) + "ns";
  // Below a second one unit is used: 1500 ns is "1.5µs".
  if (u < 1000000) return sign + fraction(u, 3) + "µs";
  if (u < 1000000000) return sign + fraction(u, 6) + "ms";
  uint64_t hours = u / 3600000000000ULL;
  uint64_t minutes = u / 60000000000ULL % 60;
  uint64_t secNs = u % 60000000000ULL;
  std::string out = sign;
  if (hours) out += std::to_string(hours) + "h";
  // Minutes are written whenever hours are, even at zero: 90 s is "1m30s" and an hour is "1h0m0s".
  if (hours || minutes) out += std::to_string(minutes) + "m";
  return out + fraction(secNs, 9) + "s";
}

std::string logTimestamp() {
  thread_local timefmt::SecondCache cache("%Y/%m/%d - %H:%M:%S", timefmt::Zone::kLocal);
  return cache.now();
}

std::string requestLogLine(std::string_view timestamp, int status, std::chrono::nanoseconds latency,
                           std::string_view client, std::string_view method, std::string_view target,
                           bool colour) {
  // Written piece by piece: one line per request, so it is worth no formatting machinery.
  std::string line;
  line.reserve(80 + timestamp.size() + method.size() + target.size() + client.size());
  line += "[request] ";
  line += timestamp;
  line += ' ';
  if (colour) line += statusColour(status);
  char code[12];
  line.append(code, std::to_chars(code, code + sizeof code, status).ptr);
  if (colour) line += "\033[0m";
  line += ' ';
  line += method;
  line += ' ';
  appendTarget(line, target);
  // Milliseconds to three places: the latency rounded to the microsecond.
  const int64_t ns = latency.count();
  const uint64_t magnitude = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  // Adding 500 rounds to the nearest microsecond: 1234567 ns becomes 1235, printed as "1.235".
  const uint64_t micros = (magnitude + 500) / 1000;
  line += ' ';
  // A negative latency that rounds to zero gets no sign, so "-0.000" is not printed.
  if (ns < 0 && micros > 0) line += '-';
  appendDecimal(line, micros / 1000);
  line += '.';
  // Padded to three digits, or 1005 microseconds would read "1.5" instead of "1.005".
  appendDecimal(line, micros % 1000, 3);
  line += " ms ";
  line += client;
  line += '\n';
  return line;
}

HandlerFunc Logger() {
  return [](Context& ctx) {
    const auto start = std::chrono::steady_clock::now();
    // Status and latency are read after this returns, when the inner handlers have set the one and
    // used up the other.
    ctx.next();
    const auto latency = std::chrono::steady_clock::now() - start;
    output::LogSink& sink = output::LogSink::stdoutSink();
    sink.write(requestLogLine(timefmt::localTimestamp(), ctx.status(), latency, ctx.clientIP(), ctx.method(),
                              ctx.target(), sink.isTerminal()));
  };
}

std::string faultReport(std::string_view what) {
  return fmt::format("[fault] {} request failed unexpectedly: {}\n{}", timefmt::localTimestamp(), what, lastThrowStack());
}

HandlerFunc Recovery(Mode mode) {
  return [mode](Context& ctx) {
    try {
      ctx.next();
    } catch (const std::exception& e) {
      // One line that says when and what; in debug mode the request follows, indented.
      std::string report = faultReport(e.what());
      if (mode == Mode::Debug) {
        // Credentials stay out of the report: the query (it may carry a token) and secret headers are masked.
        report += fmt::format("  {} {}{} HTTP/1.1\n", ctx.method(), ctx.rawPath(),
                              ctx.rawQuery().empty() ? "" : "?*");
        for (const auto& [name, value] : ctx.requestHeaders()) {
          bool secret = text::equalsIgnoreCase(name, "Authorization") ||
                        text::equalsIgnoreCase(name, "Cookie") ||
                        text::equalsIgnoreCase(name, "X-SSG-Token") || text::equalsIgnoreCase(name, "X-Sign");
          report += secret ? fmt::format("  {}: *\n", name) : fmt::format("  {}: {}\n", name, value);
        }
      }
      output::Console::standardError().write(report);
      // The throw left the index at the failing handler. Without the abort, the next() loop that
      // called this middleware would go on to the handlers after it.
      ctx.abort();
      // An answer that was already produced before the throw is kept; the 500 has no body and adds
      // no content type.
      if (!ctx.written()) {
        ctx.responseBody().clear();
        ctx.respond(500, "", "");
      }
    }
  };
}

}  // namespace http
