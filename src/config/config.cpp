#include "config/config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "config/env_overlay.h"
#include "config/normalize.h"
#include "config/validate.h"
#include "config/yaml_decode.h"

namespace config {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> candidatePaths(const std::string& path) {
  if (!path.empty()) return {path};
  if (const char* env = std::getenv("CONFIG_PATH"); env != nullptr && *env != '\0') return {env};
  // Relative to the working directory, so that both the repository root and a build folder two
  // levels down find the same file.
  return {"configs/config.yml", "config.yml", (fs::path("..") / ".." / "configs" / "config.yml").string()};
}

// The whole file, or nothing when it cannot be read for any reason (missing, a directory, no
// permission, a failed read): such a candidate is skipped.
std::optional<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fd);
      return n == 0 ? std::optional(std::move(text)) : std::nullopt;
    }
  }
}

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

std::expected<Config, std::string> Load(const std::string& path) {
  Config cfg;
  // Empty until the file or the environment names it; normalisation then fills in the default.
  cfg.server.metricsPort.clear();
  bool found = false;
  for (const std::string& candidate : candidatePaths(path)) {
    const std::optional<std::string> text = readFile(candidate);
    if (!text) continue;
    if (auto decoded = decodeYaml(*text, cfg); !decoded) {
      return std::unexpected(fmt::format("解析配置文件 {} 失败: {}", candidate, decoded.error()));
    }
    cfg.loadedFrom_ = absolutePath(candidate);
    found = true;
    break;
  }
  if (!found && !path.empty()) return std::unexpected(fmt::format("配置文件不存在: {}", path));
  applyEnv(cfg);
  cfg.metricsPortSet_ = !cfg.server.metricsPort.empty();
  normalize(cfg);
  if (auto valid = validate(cfg); !valid) return std::unexpected(valid.error());
  return cfg;
}

std::string DatabaseConfig::Addr() const {
  if (!hosts.empty()) return fmt::format("{}/{}", fmt::join(hosts, ","), name);
  return fmt::format("{}:{}/{}", host, port, name);
}

}  // namespace config
