/*
 * Repairs the record in place, once the file and the environment have been applied and before
 * validate looks at it. It goes setting by setting, mostly against a freshly built Config, and
 * leaves a value in range alone. The helpers differ in what they do with 0: a setting where 0 has
 * a meaning of its own must go through defaultIfNegative, or the user's 0 would be replaced by the
 * default.
 */
#include "config/normalize.h"

#include "pkg/text/space.h"

namespace config {

namespace {

// A non-positive token lifetime is repaired to a week, not to the 2 hours a missing one gets.
constexpr int64_t kRepairedExpireHours = 168;

void defaultIfEmpty(std::string& value, const std::string& fallback) {
  if (value.empty()) value = fallback;
}

void defaultIfNotPositive(int64_t& value, int64_t fallback) {
  if (value <= 0) value = fallback;
}

// For settings where 0 means "none".
void defaultIfNegative(int64_t& value, int64_t fallback) {
  if (value < 0) value = fallback;
}

// Gives a prefix with a leading slash and no trailing one: " static/ " becomes "/static", and "/"
// ends as the empty text. The fallback must not be empty, because front() is read right after it
// is put in.
std::string normalizeUrlPrefix(std::string_view raw, const std::string& fallback) {
  std::string prefix(text::trimAsciiSpace(raw));
  if (prefix.empty()) prefix = fallback;
  if (prefix.front() != '/') prefix.insert(prefix.begin(), '/');
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

}  // namespace

void normalize(Config& cfg) {
  // The member initialisers of the configuration records are the one list of defaults.
  const Config defaults;

  defaultIfEmpty(cfg.server.port, defaults.server.port);
  defaultIfEmpty(cfg.server.ssgPort, defaults.server.ssgPort);
  // Load empties this port before reading and notes whether it was named before it calls
  // normalize, so the default filled in here does not count as named. "0" is not empty and stays.
  defaultIfEmpty(cfg.server.metricsPort, defaults.server.metricsPort);

  const std::string& mode = cfg.server.mode;
  // The match is exact, upper and lower case included: "Release" becomes the default mode.
  if (mode != "test" && mode != "release" && mode != "debug") cfg.server.mode = defaults.server.mode;

  defaultIfNotPositive(cfg.server.shutdownTimeout, defaults.server.shutdownTimeout);
  defaultIfNotPositive(cfg.server.maxBodyBytes, defaults.server.maxBodyBytes);
  defaultIfNegative(cfg.server.headerTimeout, defaults.server.headerTimeout);
  defaultIfNegative(cfg.server.bodyTimeout, defaults.server.bodyTimeout);
  defaultIfNegative(cfg.server.sendTimeout, defaults.server.sendTimeout);
  defaultIfNegative(cfg.server.idleTimeout, defaults.server.idleTimeout);
  defaultIfNegative(cfg.server.maxConnections, defaults.server.maxConnections);
  defaultIfNegative(cfg.server.ioThreads, defaults.server.ioThreads);
  defaultIfNegative(cfg.server.minBodyRate, defaults.server.minBodyRate);
  defaultIfNegative(cfg.server.minSendRate, defaults.server.minSendRate);
  defaultIfNegative(cfg.server.maxConnectionsPerAddress, defaults.server.maxConnectionsPerAddress);
  defaultIfNotPositive(cfg.database.maxIdleConns, defaults.database.maxIdleConns);
  defaultIfNotPositive(cfg.database.maxOpenConns, defaults.database.maxOpenConns);
  defaultIfNotPositive(cfg.jwt.expireHours, kRepairedExpireHours);
  defaultIfNotPositive(cfg.jwt.refreshExpireHours, defaults.jwt.refreshExpireHours);

  defaultIfEmpty(cfg.upload.dir, defaults.upload.dir);
  cfg.upload.urlPrefix = normalizeUrlPrefix(cfg.upload.urlPrefix, defaults.upload.urlPrefix);

  // An empty origin list is refilled, while an empty list of trusted proxies is left as written,
  // since there it means that no proxy is believed.
  if (cfg.cors.allowOrigins.empty()) cfg.cors.allowOrigins = defaults.cors.allowOrigins;

  // Below 0 counts as off, not as a wish for the default.
  if (cfg.cache.catalogueTtlMs < 0) cfg.cache.catalogueTtlMs = 0;
  if (cfg.cache.httpMaxAge < 0) cfg.cache.httpMaxAge = 0;
  defaultIfNotPositive(cfg.cache.maxBytes, defaults.cache.maxBytes);

  // 0 turns a sign-in limit off; a negative one is a mistake, and the default is the safe reading.
  defaultIfNegative(cfg.auth.maxFailedLogins, defaults.auth.maxFailedLogins);
  defaultIfNegative(cfg.auth.maxFailedLoginsPerAddress, defaults.auth.maxFailedLoginsPerAddress);
  defaultIfNotPositive(cfg.auth.failedLoginWindow, defaults.auth.failedLoginWindow);
  defaultIfNegative(cfg.auth.refreshTokenRetention, defaults.auth.refreshTokenRetention);
}

}  // namespace config
