// The configuration file: any bytes either load or give an error message, and a loaded configuration
// is normalised (a port, a known mode, positive limits, a usable URL prefix, some allowed origin).
#include "config/config.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char path[] = "/tmp/fuzz-config-XXXXXX";
  const int fd = ::mkstemp(path);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
  ::close(fd);
  auto cfg = config::Load(path);
  ::unlink(path);

  if (!cfg) {
    FUZZ_CHECK(!cfg.error().empty());
    return 0;
  }
  FUZZ_CHECK(!cfg->server.port.empty() && !cfg->server.ssgPort.empty());
  const std::string& mode = cfg->server.mode;
  FUZZ_CHECK(mode == "debug" || mode == "release" || mode == "test");
  FUZZ_CHECK(cfg->server.shutdownTimeout > 0 && cfg->server.maxBodyBytes > 0);
  FUZZ_CHECK(cfg->database.maxIdleConns > 0 && cfg->database.maxOpenConns > 0);
  FUZZ_CHECK(cfg->jwt.expireHours > 0 && cfg->jwt.refreshExpireHours > 0);
  const std::string& prefix = cfg->upload.urlPrefix;
  FUZZ_CHECK(prefix.empty() || (prefix.front() == '/' && prefix.back() != '/'));
  FUZZ_CHECK(!cfg->upload.dir.empty() && !cfg->cors.allowOrigins.empty());
  return 0;
}
