/*
 * Checks a client's signature before the rest of the chain runs. The tests go from cheap to
 * costly: headers present, timestamp readable, timestamp within the window, and last the HMAC over
 * the signing text. The first failure ends the request.
 */
#include "middleware/client_sign.h"

#include <cstdint>

#include "http/response.h"
#include "pkg/digest/digest.h"
#include "pkg/text/decimal.h"

namespace middleware {

namespace {

void pass(http::Context& ctx) { ctx.next(); }

}  // namespace

std::string signingText(std::string_view method, std::string_view path, std::string_view rawQuery,
                        std::string_view timestamp, std::string_view nonce) {
  std::string text;
  // The 4 is for the line feeds, one after each part but the nonce.
  text.reserve(method.size() + path.size() + rawQuery.size() + timestamp.size() + nonce.size() + 4);
  for (std::string_view part : {method, path, rawQuery, timestamp}) {
    text += part;
    text += '\n';
  }
  text += nonce;
  return text;
}

http::HandlerFunc ClientSign(const config::ClientSignConfig& cfg,
                             std::function<std::chrono::system_clock::time_point()> now) {
  if (!cfg.enabled || cfg.secret.empty()) return pass;
  // A ttl below 1 falls back to the configuration's default, since a window of 0 would pass only
  // the current second.
  const int64_t window = cfg.ttlSeconds < 1 ? config::ClientSignConfig{}.ttlSeconds : cfg.ttlSeconds;
  return [key = cfg.secret, window, now = std::move(now)](http::Context& ctx) {
    std::string_view sign = ctx.header("X-Sign");
    std::string_view ts = ctx.header("X-Sign-Ts");
    std::string_view nonce = ctx.header("X-Sign-Nonce");
    if (sign.empty() || ts.empty() || nonce.empty())
      return response::AbortError(ctx, 401, "missing client signature");

    auto signedAt = text::parseDecimal(ts);
    if (!signedAt) return response::AbortError(ctx, 401, "invalid signature timestamp");
    // In 128 bits: a timestamp near the ends of the 64-bit range must not wrap into the window.
    const auto nowSec = std::chrono::floor<std::chrono::seconds>(now().time_since_epoch()).count();
    // With a window of 300 and the clock at 1000, timestamps 700 to 1300 pass and 1301 gives -301,
    // which is refused.
    const __int128 difference = static_cast<__int128>(nowSec) - *signedAt;
    if (difference < -window || difference > window)
      return response::AbortError(ctx, 401, "expired signature");

    // The timestamp is signed as the text received, not as the parsed number, so client and server
    // must use the same characters.
    std::string expected =
        digest::hmacSha256Hex(key, signingText(ctx.method(), ctx.path(), ctx.rawQuery(), ts, nonce));
    // The time taken must not tell how much of a guessed signature is right.
    if (!digest::equalConstantTime(expected, sign))
      return response::AbortError(ctx, 401, "bad client signature");
    ctx.next();
  };
}

}  // namespace middleware
