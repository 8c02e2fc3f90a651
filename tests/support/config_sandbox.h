/*
 * Isolates a test from the process environment and the working directory, both of which are global
 * to the process. A guard object changes one of them in its constructor and puts it back in its
 * destructor, so scope decides how long the change lasts. With both in place, relative paths given
 * to the file writer land in the temporary tree and vanish with it.
 */
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Every variable config::Load reads; an EnvGuard unsets them all and sets them back when it ends.
inline constexpr const char* kConfigVariables[] = {
    "CONFIG_PATH",
    "SERVER_PORT",
    "SERVER_MODE",
    "SSG_PORT",
    "SSG_TOKEN",
    "HASHID_SECRET",
    "HASHID_FALLBACK_SALT",
    "SSG_HOST",
    "METRICS_PORT",
    "METRICS_HOST",
    "DB_HOST",
    "DB_PORT",
    "DB_USER",
    "DB_PASS",
    "DB_PASSWORD",
    "DB_NAME",
    "DB_LOG_LEVEL",
    "JWT_SECRET",
    "JWT_EXPIRE_HOURS",
    "JWT_REFRESH_EXPIRE_HOURS",
    "CLIENT_SIGN_ENABLED",
    "CLIENT_SIGN_SECRET",
    "CLIENT_SIGN_TTL",
    "UPLOAD_DIR",
    "UPLOAD_URL_PREFIX",
    "CATALOGUE_CACHE_TTL_MS",
};

class EnvGuard {
 public:
  EnvGuard() {
    for (const char* name : kConfigVariables) {
      const char* value = std::getenv(name);
      // The value is copied because the pointer from getenv may not outlive the unsetenv below. An
      // unset variable is kept as nullopt, so it comes back unset, while one set to "" comes back
      // set and empty.
      saved_.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A fresh temporary directory as the working directory; the old one is restored and the tree removed.
class TempWorkDir {
 public:
  TempWorkDir() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "config_test.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // which then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    std::filesystem::current_path(pattern);
    root_ = std::filesystem::current_path();  // resolved, as the process sees it
  }
  ~TempWorkDir() {
    // Leaves the tree before removing it.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path root_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace testing_support
