#include "config/normalize.h"

#include "pkg/text/space.h"

namespace config {

namespace {

void defaultIfEmpty(std::string& value, const char* fallback) {
  if (value.empty()) value = fallback;
}

void defaultIfNotPositive(int64_t& value, int64_t fallback) {
  if (value <= 0) value = fallback;
}

// For settings where 0 means "none".
void defaultIfNegative(int64_t& value, int64_t fallback) {
  if (value < 0) value = fallback;
}

std::string normalizeUrlPrefix(std::string_view raw) {
  std::string prefix(text::trimAsciiSpace(raw));
  if (prefix.empty()) prefix = "/uploads";
  if (prefix.front() != '/') prefix.insert(prefix.begin(), '/');
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

}  // namespace

void normalize(Config& cfg) {
  defaultIfEmpty(cfg.server.port, "8090");
  defaultIfEmpty(cfg.server.ssgPort, "8091");

  const std::string& mode = cfg.server.mode;
  if (mode != "test" && mode != "release" && mode != "debug") cfg.server.mode = "debug";

  defaultIfNotPositive(cfg.server.shutdownTimeout, 10);
  defaultIfNotPositive(cfg.server.maxBodyBytes, 4194304);
  defaultIfNegative(cfg.server.headerTimeout, 60);
  defaultIfNegative(cfg.server.bodyTimeout, 60);
  defaultIfNegative(cfg.server.sendTimeout, 60);
  defaultIfNegative(cfg.server.idleTimeout, 75);
  defaultIfNegative(cfg.server.maxConnections, 10000);
  defaultIfNotPositive(cfg.database.maxIdleConns, 10);
  defaultIfNotPositive(cfg.database.maxOpenConns, 100);
  // Deliberately a week, not the 2-hour default.
  defaultIfNotPositive(cfg.jwt.expireHours, 168);
  defaultIfNotPositive(cfg.jwt.refreshExpireHours, 720);

  defaultIfEmpty(cfg.upload.dir, "./uploads");
  cfg.upload.urlPrefix = normalizeUrlPrefix(cfg.upload.urlPrefix);

  if (cfg.cors.allowOrigins.empty()) cfg.cors.allowOrigins = {"*"};

  if (cfg.cache.catalogueTtlMs < 0) cfg.cache.catalogueTtlMs = 0;
  defaultIfNotPositive(cfg.cache.maxBytes, 64 << 20);

  // 0 turns a sign-in limit off; a negative one is a mistake, and the default is the safe reading.
  if (cfg.auth.maxFailedLogins < 0) cfg.auth.maxFailedLogins = 10;
  if (cfg.auth.maxFailedLoginsPerAddress < 0) cfg.auth.maxFailedLoginsPerAddress = 100;
  defaultIfNotPositive(cfg.auth.failedLoginWindow, 900);
}

}  // namespace config
