#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace config {

struct ServerConfig {
  std::string port = "8090";
  std::string mode = "debug";
  /// I/O threads of the public listener; 0: one for each core the process may run on.
  int64_t ioThreads = 0;
  int64_t shutdownTimeout = 10;  ///< seconds
  std::string ssgPort = "8091";
  std::string ssgHost = "127.0.0.1";      ///< interface of the feed listener; empty: every interface
  std::string metricsPort = "8092";       ///< the operations listener (/metrics, /livez, /readyz); "0": off
  std::string metricsHost = "127.0.0.1";  ///< its interface; empty: every interface
  std::string ssgToken;
  std::string hashidSecret;
  std::string hashidFallbackSalt;
  int64_t maxBodyBytes = 4194304;
  // Connection deadlines in seconds (0: none) and the cap on connections held at once (0: none).
  int64_t headerTimeout = 60;  ///< from a request's first byte until its header is complete
  int64_t bodyTimeout = 60;    ///< between two reads of a request body
  int64_t sendTimeout = 60;    ///< a write of the answer that makes no progress
  int64_t idleTimeout = 75;    ///< a kept-alive connection waiting for its next request
  int64_t maxConnections = 10000;
  /// Average bytes a second a request body must arrive at, and an answer be read at, once it has run
  /// as long as its deadline; 0: no minimum.
  int64_t minBodyRate = 256;
  int64_t minSendRate = 256;
  /// Connections held at once from one client address (an IPv6 client by its /64); 0: no limit.
  int64_t maxConnectionsPerAddress = 0;
  /// Addresses or CIDR ranges of the proxies whose X-Forwarded-For and X-Real-IP are believed; an
  /// empty list believes no one.
  std::vector<std::string> trustedProxies{"127.0.0.0/8", "::1"};
};

struct DatabaseConfig {
  std::string host = "127.0.0.1";
  std::string port = "3306";
  std::string user = "root";
  std::string password;
  std::string name = "db_dev";
  std::string charset = "utf8mb4";
  std::string logLevel = "warn";
  int64_t maxIdleConns = 10;
  int64_t maxOpenConns = 100;
  int64_t connMaxLifetime = 3600;  ///< seconds
  int64_t connMaxIdleTime = 60;    ///< seconds
  /// Servers in order of preference ("host:port", "host"); empty: host and port alone.
  std::vector<std::string> hosts;
  /// Statements on a user's own rows wait until their server has applied the cluster's earlier writes.
  bool readYourWrites = false;

  /// host:port/name, for the console; never carries the password.
  std::string Addr() const;
};

struct JWTConfig {
  std::string secret;
  int64_t expireHours = 2;
  int64_t refreshExpireHours = 720;
};

struct UploadConfig {
  std::string dir = "./uploads";
  std::string urlPrefix = "/uploads";
};

struct CORSConfig {
  std::vector<std::string> allowOrigins{"*"};
  std::vector<std::string> allowMethods{"GET", "POST", "PUT", "DELETE", "OPTIONS"};
  std::vector<std::string> allowHeaders{"Content-Type", "Authorization", "X-Requested-With",
                                        "X-Sign",       "X-Sign-Ts",     "X-Sign-Nonce"};
  int64_t maxAge = 86400;
};

struct ClientSignConfig {
  bool enabled = false;
  std::string secret;
  int64_t ttlSeconds = 30;
};

/// Opt-in cache of the catalogue's answers: the catalogue is maintained elsewhere and only read here,
/// so a change made there shows after at most the time-to-live.
struct CacheConfig {
  int64_t catalogueTtlMs = 0;  ///< 0: off
  int64_t maxBytes = 64 << 20;
  int64_t httpMaxAge = 0;  ///< seconds clients may reuse a catalogue answer; 0: revalidate every time
};

/// Failed sign-ins, counted in this process's memory per account and per client address.
struct AuthConfig {
  int64_t maxFailedLogins = 10;             ///< per account within the window; 0: no limit
  int64_t maxFailedLoginsPerAddress = 100;  ///< per client address within the window; 0: no limit
  int64_t failedLoginWindow = 900;          ///< seconds
  /// Days after its expiry that a refresh token is deleted, revoked or not; 0: kept for ever.
  int64_t refreshTokenRetention = 30;
};

struct Config {
  ServerConfig server;
  DatabaseConfig database;
  JWTConfig jwt;
  UploadConfig upload;
  CORSConfig cors;
  ClientSignConfig clientSign;
  CacheConfig cache;
  AuthConfig auth;

  /// Absolute path of the file that was read, or empty.
  const std::string& LoadedFrom() const { return loadedFrom_; }
  /// Whether the file or the environment named server.metrics_port: a listener added after a
  /// configuration was written must not stop it from starting.
  bool MetricsPortSet() const { return metricsPortSet_; }

 private:
  friend std::expected<Config, std::string> Load(const std::string& path);
  std::string loadedFrom_;
  bool metricsPortSet_ = false;
};

/// Defaults, then the YAML file, then the environment, then normalisation.
/// The error is the message the entry prints after "✗ 加载配置失败: ".
std::expected<Config, std::string> Load(const std::string& path);

}  // namespace config
