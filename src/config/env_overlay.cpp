/*
 * Walks one table of environment variables and writes the ones that are set into the record
 * through typed pointers: the type of the pointer picks the overload of overlay, and with it how
 * the text is read. An unset or blank variable changes nothing, so the value from the file or the
 * default stays. Load runs this after the file is decoded and before it notes whether the metrics
 * port was named, so METRICS_PORT counts as naming it.
 */
#include "config/env_overlay.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "pkg/text/decimal.h"
#include "pkg/text/space.h"

namespace config {

namespace {

using Target = std::variant<std::string*, int64_t*, bool*>;

struct Override {
  const char* variable;
  Target target;
};

// An unset variable reads as empty text, which the overloads treat like a blank one. The view
// points into the process environment, so it is used up before anything can change that.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view{value};
}

void overlay(std::string_view raw, std::string& out) {
  // A blank variable cannot clear a text: a DB_PASSWORD of spaces keeps what DB_PASS gave.
  if (auto trimmed = text::trimAsciiSpace(raw); !trimmed.empty()) out = trimmed;
}

void overlay(std::string_view raw, int64_t& out) {
  if (auto value = text::parseDecimal(text::trimAsciiSpace(raw))) out = *value;
}

void overlay(std::string_view raw, bool& out) {
  std::string word(text::trimAsciiSpace(raw));
  if (word.empty()) return;
  // std::tolower is undefined for negative values other than EOF, hence the unsigned char. " TRUE
  // " ends as "true".
  std::ranges::transform(word, word.begin(), [](unsigned char c) { return std::tolower(c); });
  out = word == "1" || word == "true" || word == "yes";
}

}  // namespace

void applyEnv(Config& cfg) {
  // Order matters: a later variable for the same key wins (DB_PASSWORD over DB_PASS).
  const Override overrides[] = {
      {"SERVER_PORT", &cfg.server.port},
      {"SERVER_MODE", &cfg.server.mode},
      {"SSG_PORT", &cfg.server.ssgPort},
      {"SSG_TOKEN", &cfg.server.ssgToken},
      {"HASHID_SECRET", &cfg.server.hashidSecret},
      {"HASHID_FALLBACK_SALT", &cfg.server.hashidFallbackSalt},
      {"SSG_HOST", &cfg.server.ssgHost},
      {"METRICS_PORT", &cfg.server.metricsPort},
      {"METRICS_HOST", &cfg.server.metricsHost},
      {"DB_HOST", &cfg.database.host},
      {"DB_PORT", &cfg.database.port},
      {"DB_USER", &cfg.database.user},
      {"DB_PASS", &cfg.database.password},
      {"DB_PASSWORD", &cfg.database.password},
      {"DB_NAME", &cfg.database.name},
      {"DB_LOG_LEVEL", &cfg.database.logLevel},
      {"JWT_SECRET", &cfg.jwt.secret},
      {"JWT_EXPIRE_HOURS", &cfg.jwt.expireHours},
      {"JWT_REFRESH_EXPIRE_HOURS", &cfg.jwt.refreshExpireHours},
      {"CLIENT_SIGN_ENABLED", &cfg.clientSign.enabled},
      {"CLIENT_SIGN_SECRET", &cfg.clientSign.secret},
      {"CLIENT_SIGN_TTL", &cfg.clientSign.ttlSeconds},
      {"UPLOAD_DIR", &cfg.upload.dir},
      {"UPLOAD_URL_PREFIX", &cfg.upload.urlPrefix},
      {"CATALOGUE_CACHE_TTL_MS", &cfg.cache.catalogueTtlMs},
  };
  for (const Override& o : overrides) {
    std::visit([&](auto* out) { overlay(env(o.variable), *out); }, o.target);
  }
}

}  // namespace config
