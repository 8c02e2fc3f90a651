/*
 * Decodes a YAML document into the configuration through a table that pairs each section and key
 * with a pointer to its field. The document is walked, not the table: decodeDocument finds the
 * section of each top-level key, decodeSection the field of each key inside it, and decodeValue
 * picks the decoder by the type of the pointer. Keys that the table lacks are passed over. The
 * first fault ends the walk and is handed up unchanged, while the fields decoded before it keep
 * their new values.
 */
#include "config/yaml_decode.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <set>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "pkg/text/decimal.h"

namespace config {

namespace {

using Result = std::expected<void, std::string>;
using Target = std::variant<std::string*, int64_t*, bool*, std::vector<std::string>*>;

// The target points into the Config given to sectionsOf and must not be used after that record is
// gone.
struct Field {
  std::string_view key;
  Target target;
};

struct Section {
  std::string_view key;
  std::vector<Field> fields;
};

// The one list of the keys that are read, used both for decoding and by knownKeys. A new setting
// needs a row here, and the type of its field decides which YAML values it accepts.
std::vector<Section> sectionsOf(Config& c) {
  return {
      {"server",
       {{"port", &c.server.port},
        {"mode", &c.server.mode},
        {"io_threads", &c.server.ioThreads},
        {"shutdown_timeout", &c.server.shutdownTimeout},
        {"ssg_port", &c.server.ssgPort},
        {"ssg_host", &c.server.ssgHost},
        {"metrics_port", &c.server.metricsPort},
        {"metrics_host", &c.server.metricsHost},
        {"ssg_token", &c.server.ssgToken},
        {"hashid_secret", &c.server.hashidSecret},
        {"hashid_fallback_salt", &c.server.hashidFallbackSalt},
        {"max_body_bytes", &c.server.maxBodyBytes},
        {"header_timeout", &c.server.headerTimeout},
        {"body_timeout", &c.server.bodyTimeout},
        {"send_timeout", &c.server.sendTimeout},
        {"idle_timeout", &c.server.idleTimeout},
        {"max_connections", &c.server.maxConnections},
        {"min_body_rate", &c.server.minBodyRate},
        {"min_send_rate", &c.server.minSendRate},
        {"max_connections_per_address", &c.server.maxConnectionsPerAddress},
        {"trusted_proxies", &c.server.trustedProxies}}},
      {"database",
       {{"host", &c.database.host},
        {"port", &c.database.port},
        {"user", &c.database.user},
        {"password", &c.database.password},
        {"name", &c.database.name},
        {"charset", &c.database.charset},
        {"log_level", &c.database.logLevel},
        {"max_idle_conns", &c.database.maxIdleConns},
        {"max_open_conns", &c.database.maxOpenConns},
        {"conn_max_lifetime", &c.database.connMaxLifetime},
        {"conn_max_idle_time", &c.database.connMaxIdleTime},
        {"hosts", &c.database.hosts},
        {"read_your_writes", &c.database.readYourWrites}}},
      {"jwt",
       {{"secret", &c.jwt.secret},
        {"expire_hours", &c.jwt.expireHours},
        {"refresh_expire_hours", &c.jwt.refreshExpireHours}}},
      {"upload", {{"dir", &c.upload.dir}, {"url_prefix", &c.upload.urlPrefix}}},
      {"cors",
       {{"allow_origins", &c.cors.allowOrigins},
        {"allow_methods", &c.cors.allowMethods},
        {"allow_headers", &c.cors.allowHeaders},
        {"max_age", &c.cors.maxAge}}},
      {"client_sign",
       {{"enabled", &c.clientSign.enabled},
        {"secret", &c.clientSign.secret},
        {"ttl_seconds", &c.clientSign.ttlSeconds}}},
      {"cache",
       {{"catalogue_ttl_ms", &c.cache.catalogueTtlMs},
        {"max_bytes", &c.cache.maxBytes},
        {"http_max_age", &c.cache.httpMaxAge}}},
      {"auth",
       {{"max_failed_logins", &c.auth.maxFailedLogins},
        {"max_failed_logins_per_address", &c.auth.maxFailedLoginsPerAddress},
        {"failed_login_window", &c.auth.failedLoginWindow},
        {"refresh_token_retention", &c.auth.refreshTokenRetention}}},
  };
}

// Positions and key names only: the offending value may be a secret.
std::unexpected<std::string> fault(const YAML::Node& node, std::string_view path, std::string_view problem) {
  const YAML::Mark mark = node.Mark();
  std::string where =
      mark.is_null() ? "" : fmt::format("line {}, column {}: ", mark.line + 1, mark.column + 1);
  if (!path.empty()) where += fmt::format("{}: ", path);
  return std::unexpected(where + std::string(problem));
}

// An untagged plain scalar, or one explicitly tagged with the wanted type; quoted text is not a number.
bool plainOrTagged(const YAML::Node& node, std::string_view tag) {
  // yaml-cpp gives an untagged plain scalar the tag "?" and a quoted one "!", so 10 passes as an
  // integer and "10" in quotes does not.
  return node.IsScalar() && (node.Tag() == "?" || node.Tag() == tag);
}

Result decodeText(const YAML::Node& node, std::string_view path, std::string& out) {
  // An unquoted number keeps the text it was written as.
  if (!node.IsScalar()) return fault(node, path, "expected a text");
  // This lets a port be written without quotes: 8090 arrives as the text "8090", and 007 would
  // keep its zeros.
  out = node.Scalar();
  return {};
}

Result decodeInteger(const YAML::Node& node, std::string_view path, int64_t& out) {
  // Read as decimal ourselves: yaml-cpp would take a leading 0 as octal.
  if (plainOrTagged(node, "tag:yaml.org,2002:int")) {
    // A number out of range falls through to the same fault as a word, and out keeps its earlier
    // value.
    if (auto value = text::parseDecimal(node.Scalar())) {
      out = *value;
      return {};
    }
  }
  return fault(node, path, "expected a decimal whole number within the signed 64-bit range");
}

Result decodeBoolean(const YAML::Node& node, std::string_view path, bool& out) {
  // Decoded into a local first, so that a refused value leaves the field as it was. yaml-cpp's own
  // conversion decides which words count, so yes/no and on/off are taken besides true/false.
  bool value = false;
  if (plainOrTagged(node, "tag:yaml.org,2002:bool") && YAML::convert<bool>::decode(node, value)) {
    out = value;
    return {};
  }
  return fault(node, path, "expected true or false");
}

Result decodeList(const YAML::Node& node, std::string_view path, std::vector<std::string>& out) {
  if (!node.IsSequence()) return fault(node, path, "expected a list of texts");
  // Gathered aside and moved in at the end: the list replaces the default instead of adding to it,
  // and a bad item leaves the field untouched. An empty list is a value too, so [] for
  // trusted_proxies removes the default ranges.
  std::vector<std::string> items;
  for (const YAML::Node& item : node) {
    // An item without a value becomes an empty text instead of vanishing, so that later checks of
    // the list can still see it.
    if (item.IsNull()) {
      items.emplace_back();
      continue;
    }
    if (!item.IsScalar()) return fault(item, path, "expected a list of texts");
    items.push_back(item.Scalar());
  }
  out = std::move(items);
  return {};
}

Result decodeValue(const YAML::Node& node, std::string_view path, const Target& target) {
  // A key written without a value is treated as left out.
  if (node.IsNull()) return {};
  // The branches are chosen at compile time, one for each alternative of Target. A type added to
  // Target needs its own branch here, or the lambda would end without a result.
  return std::visit(
      [&](auto* out) -> Result {
        using T = std::remove_pointer_t<decltype(out)>;
        if constexpr (std::is_same_v<T, std::string>) return decodeText(node, path, *out);
        if constexpr (std::is_same_v<T, int64_t>) return decodeInteger(node, path, *out);
        if constexpr (std::is_same_v<T, bool>) return decodeBoolean(node, path, *out);
        if constexpr (std::is_same_v<T, std::vector<std::string>>) return decodeList(node, path, *out);
      },
      target);
}

// Calls visit(key, keyPath, value) for each entry with a text key; other keys cannot name anything and are
// skipped. A repeated key is refused: the file would say two things about one setting.
template <class Visit>
Result forEachEntry(const YAML::Node& mapping, std::string_view path, Visit visit) {
  // Holds the keys of this mapping alone: "port" may stand under both server and database, but not
  // twice under one of them.
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : mapping) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    // The path is used in messages, as in "server.port"; at the top level it is the bare key.
    const std::string keyPath = path.empty() ? key : fmt::format("{}.{}", path, key);
    if (!seen.insert(key).second) return fault(entry.first, keyPath, "duplicate key");
    if (auto done = visit(key, keyPath, entry.second); !done) return done;
  }
  return {};
}

// A section name with nothing under it is accepted and keeps its defaults, but a text or a list in
// its place is a fault.
Result decodeSection(const YAML::Node& node, const Section& section) {
  if (node.IsNull()) return {};
  if (!node.IsMap()) return fault(node, section.key, "expected a mapping");
  return forEachEntry(node, section.key,
                      [&](const std::string& key, const std::string& keyPath, const YAML::Node& value) {
                        for (const Field& field : section.fields) {
                          if (field.key == key) return decodeValue(value, keyPath, field.target);
                        }
                        // An unknown key is no error, so a misspelt one passes without a message
                        // and its setting keeps the earlier value.
                        return Result{};
                      });
}

Result decodeDocument(const YAML::Node& root, Config& cfg) {
  // An empty document loads as a null node and changes nothing.
  if (root.IsNull()) return {};
  if (!root.IsMap()) return fault(root, "", "expected a mapping of sections");
  // Built once for the whole walk; the lambda below refers to it, which is fine because
  // forEachEntry returns before it goes out of scope.
  const std::vector<Section> sections = sectionsOf(cfg);
  return forEachEntry(root, "", [&](const std::string& key, const std::string&, const YAML::Node& value) {
    for (const Section& section : sections) {
      if (section.key == key) return decodeSection(value, section);
    }
    return Result{};
  });
}

}  // namespace

std::expected<void, std::string> decodeYaml(const std::string& text, Config& cfg) {
  // yaml-cpp reports a syntax error by throwing; it is turned into the error result here, so
  // callers have one way of failing to handle.
  try {
    return decodeDocument(YAML::Load(text), cfg);
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::vector<std::string> knownKeys() {
  // Needed just to give the table something to point at; its values are not read, and the keys are
  // copied out as texts before it goes.
  Config scratch;
  std::vector<std::string> keys;
  for (const Section& section : sectionsOf(scratch)) {
    for (const Field& field : section.fields) keys.push_back(fmt::format("{}.{}", section.key, field.key));
  }
  return keys;
}

}  // namespace config
