/*
 * Writes one line to standard output for each request that returns from the chain, with token
 * values masked. ssgLogger masks the query, runs the chain, then hands status and latency to
 * ssgLogLine, which escapes control bytes in the path and query. Masking works on parsed pairs, so
 * a query that holds a token is sorted and encoded anew, while one without a token keeps its
 * original text.
 */
#include "middleware/loggers.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "http/middleware.h"
#include "pkg/output/log_sink.h"
#include "pkg/text/query.h"

namespace middleware {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Form encoding: "a b&" becomes "a+b%26". Bytes are made unsigned first, since a negative char
// would index outside kHex.
void appendEscaped(std::string& out, std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        b == '.' || b == '~') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
}

// Sorted by name (values of one name keep their order), each part percent-encoded.
std::string encodeForm(text::QueryPairs pairs) {
  // Stability matters for repeated names: "b=2&a=1&b=1" becomes "a=1&b=2&b=1".
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    appendEscaped(out, k);
    out += '=';
    appendEscaped(out, v);
  }
  return out;
}

// A decoded path may hold a line feed, which would split the log line in two; it is written as
// %0A. Bytes from 0x80 up stay, so UTF-8 text remains readable.
std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string maskTokenQuery(std::string_view rawQuery) {
  if (rawQuery.empty()) return {};
  // A query that cannot be read whole is not rewritten: it might hide a token.
  auto [pairs, broken] = text::parseQuery(rawQuery);
  if (broken) return "***";
  auto first = std::find_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "token"; });
  if (first == pairs.end() || first->second.empty()) return std::string(rawQuery);
  first->second = "***";
  // One masked token is enough, so later ones are dropped: "token=x&b=1&token=y" ends as
  // "b=1&token=%2A%2A%2A", the stars being escaped by encodeForm.
  pairs.erase(std::remove_if(std::next(first), pairs.end(), [](const auto& p) { return p.first == "token"; }),
              pairs.end());
  return encodeForm(std::move(pairs));
}

std::string ssgLogLine(std::string_view timestamp, int status, std::chrono::nanoseconds latency,
                       std::string_view client, std::string_view method, std::string_view path,
                       std::string_view query) {
  // The minimum widths keep the columns aligned; longer values are not cut.
  return fmt::format("[SSG] {} | {:3} | {:>13} | {:>15} | {:<7} {}{}{}\n", timestamp, status,
                     http::formatDuration(latency), client, method, printable(path), query.empty() ? "" : "?",
                     printable(query));
}

http::HandlerFunc ssgLogger() {
  return [](http::Context& ctx) {
    const auto start = std::chrono::steady_clock::now();
    const std::string query = maskTokenQuery(ctx.rawQuery());
    // Status is read after this call, when the handlers have set it.
    ctx.next();
    const auto latency = std::chrono::steady_clock::now() - start;
    output::LogSink::stdoutSink().write(ssgLogLine(http::logTimestamp(), ctx.status(), latency,
                                                   ctx.clientIP(), ctx.method(), ctx.path(), query));
  };
}

}  // namespace middleware
