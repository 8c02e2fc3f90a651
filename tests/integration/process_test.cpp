/*
 * Runs the real server binary as a child process and judges it from outside, by exit status,
 * stderr text, HTTP answers, /proc and the service manager's socket. The fixture gives each test
 * an empty directory, which is also the child's working directory, so configuration files written
 * there can be named by relative paths. Tests that bring the server up wait for its start message
 * before connecting, then send SIGTERM and expect status 0. Tests of bad settings only wait for
 * the exit and then read stderr. Ports are picked just before a start, or held by the test itself
 * where a clash is wanted.
 */
#include "support/process.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/app_fixture.h"
#include "support/http_client.h"

namespace {

namespace fs = std::filesystem;
using testing_support::freePort;
using testing_support::ServerProcess;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. An id can come round again, so
    // leftovers of an earlier run are removed first.
    dir_ = fs::temp_directory_path() / ("process-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // METRICS_PORT=0 keeps the operations listener off, so these servers do not compete for its
  // default port. Tests that need the listener erase this entry by its exact text; if the two
  // spellings differed, std::erase would quietly remove nothing.
  std::vector<std::string> dbEnv() {
    auto c = testing_support::testConfig();
    return {"DB_HOST=" + c.database.host, "DB_PORT=" + c.database.port,
            "DB_USER=" + c.database.user, "DB_PASSWORD=" + c.database.password,
            "DB_NAME=" + c.database.name, "JWT_SECRET=process-test-secret",
            "SERVER_MODE=release",        "METRICS_PORT=0"};
  }

  ServerProcess start(std::vector<std::string> args, std::vector<std::string> env) {
    return ServerProcess(SERVER_BINARY, args, env, dir_.string());
  }

  fs::path dir_;
};

TEST_F(ProcessTest, OptionsHelpAndErrors) {
  // Help exits with 0, a malformed option with 2 and a configuration that cannot be loaded with 1.
  // One and two dashes, and a value after a space or an equals sign, are equivalent.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  } cases[] = {
      {{"-h"}, 0, "-config string"},
      {{"--help"}, 0, "配置文件路径，默认查找 configs/config.yml"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-config"}, 2, "flag needs an argument: -config"},
      {{"-config", "missing.yml"}, 1, "✗ 加载配置失败: 配置文件不存在: missing.yml"},
      {{"-config=missing.yml"}, 1, "✗ 加载配置失败: 配置文件不存在: missing.yml"},
      {{"--config", "./missing.yml"}, 1, "✗ 加载配置失败: 配置文件不存在: ./missing.yml"},
  };
  for (const auto& c : cases) {
    auto p = start(c.args, {"JWT_SECRET=x"});
    EXPECT_EQ(p.wait(), c.status) << c.args[0];
    EXPECT_NE(p.stderrText().find(c.text), std::string::npos) << p.stderrText();
  }
}

TEST_F(ProcessTest, RefusesAnEmptyJwtSecretBeforeTheDatabase) {
  // The empty directory makes the server fall back to defaults and the environment. That stderr
  // never mentions the database shows that the secret is checked before any connection is tried.
  auto p = start({}, {"DB_PORT=1"});
  EXPECT_EQ(p.wait(), 1);
  std::string err = p.stderrText();
  EXPECT_NE(err.find("! 未找到配置文件，使用默认值与环境变量"), std::string::npos) << err;
  EXPECT_NE(err.find("✗ 加载配置失败: jwt.secret 为空"), std::string::npos) << err;
  EXPECT_EQ(err.find("数据库"), std::string::npos) << err;
}

TEST_F(ProcessTest, UnreachableDatabaseIsFatalAndNoServerStarts) {
  // A port that was just found free has no listener, so the connection is refused quickly instead
  // of timing out.
  auto p = start({}, {"JWT_SECRET=x", "DB_HOST=127.0.0.1", "DB_PORT=" + std::to_string(freePort())});
  EXPECT_EQ(p.wait(), 1);
  std::string err = p.stderrText();
  EXPECT_NE(err.find("✗ 连接数据库失败: "), std::string::npos) << err;
  EXPECT_EQ(err.find("🚀"), std::string::npos) << err;
}

TEST_F(ProcessTest, StartsServesAndStopsOnSignal) {
  REQUIRE_TEST_DATABASE();
  uint16_t port = freePort(), ssgPort = freePort(), metricsPort = freePort();
  std::ofstream(dir_ / "config.yml") << "server:\n  port: " << port << "\n  ssg_port: \"" << ssgPort
                                     << "\"\n  metrics_port: " << metricsPort << "\n";
  auto env = dbEnv();
  // Otherwise the environment's 0 would compete with the port written to the file.
  std::erase(env, "METRICS_PORT=0");
  auto p = start({"-config", "config.yml"}, env);
  ASSERT_TRUE(p.waitForStderr("SSG 内部服务已启动")) << p.stderrText();
  ASSERT_TRUE(p.waitForStderr("公开服务已启动")) << p.stderrText();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  testing_support::HttpClient client(port);
  EXPECT_EQ(client.get("/api/v1/health").status, 200);
  // Leaves no connection of the test open when the shutdown begins.
  client.close();

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
  std::string err = p.stderrText();
  // The server prints the path with symbolic links resolved, and the temporary directory may
  // itself be reached through one.
  std::string abs = fs::canonical(dir_ / "config.yml").string();
  std::vector<std::string> lines = {
      "✓ 配置文件: " + abs,
      "✓ MySQL 已连接: " + testing_support::testConfig().database.Addr(),
      "✓ 静态资源: /uploads → " + (fs::canonical(dir_) / "uploads").string(),
      "🚀 公开服务已启动: http://localhost:" + std::to_string(port),
      "🔒 SSG 内部服务已启动: http://localhost:" + std::to_string(ssgPort) + " (仅构建期/回环可达)",
      "📈 运维服务已启动: http://localhost:" + std::to_string(metricsPort) + "/metrics (/livez /readyz)",
      "→ 正在关闭服务 ...",
      "✓ 服务已停止",
  };
  for (const auto& line : lines) EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  // The whole line has to match, so a message printed without the timestamp, or a blank line,
  // fails.
  std::regex stamped(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .+)");
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  // The loop above has checked that both texts are present, so this compares real positions and
  // not npos.
  EXPECT_LT(err.find("→ 正在关闭服务 ..."), err.find("✓ 服务已停止"));
  EXPECT_TRUE(fs::is_directory(dir_ / "uploads"));
}

TEST_F(ProcessTest, TakesAllTheOpenFilesTheHardLimitAllows) {
  REQUIRE_TEST_DATABASE();
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &inherited), 0);
  if (inherited.rlim_max < 512) GTEST_SKIP() << "hard limit too low to lower the soft one";
  // A child inherits its parent's limits, so the test lowers its own soft limit, starts the server
  // and restores the limit at once. Raising it again is allowed because the hard limit was left
  // alone.
  rlimit low = inherited;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto env = dbEnv();
  env.insert(env.end(),
             {"SERVER_PORT=" + std::to_string(freePort()), "SSG_PORT=" + std::to_string(freePort())});
  auto p = start({}, env);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &inherited), 0);
  ASSERT_TRUE(p.waitForStderr("公开服务已启动")) << p.stderrText();
  // Must be read before the signal, since the entry disappears with the process.
  std::ifstream in("/proc/" + std::to_string(p.pid()) + "/limits");
  const std::string limits(std::istreambuf_iterator<char>(in), {});
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
  const std::string hard =
      inherited.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(inherited.rlim_max);
  // The row shows the soft limit and then the hard one. With a hard limit of 4096 both columns
  // must read 4096, where an unraised one would show 256 first. The final space stops 4096 from
  // matching 40960.
  EXPECT_TRUE(std::regex_search(limits, std::regex("Max open files +" + hard + " +" + hard + " "))) << limits;
}

TEST_F(ProcessTest, PortInUseAndUploadDirThatIsAFileAreFatal) {
  REQUIRE_TEST_DATABASE();
  int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  ::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(holder, 1);
  // The socket was bound to port 0, so the number the kernel chose has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin6_port));
  auto env = dbEnv();
  env.push_back("SERVER_PORT=" + port);
  env.push_back("SSG_PORT=" + std::to_string(freePort()));
  auto busy = start({}, env);
  EXPECT_EQ(busy.wait(), 1);
  EXPECT_NE(busy.stderrText().find("✗ 公开服务启动失败: bind [::]:" + port + ": Address already in use\n"),
            std::string::npos)
      << busy.stderrText();
  ::close(holder);

  // A regular file sits where the upload directory should be, so the directory cannot be created.
  std::ofstream(dir_ / "afile") << "x";
  auto fileEnv = dbEnv();
  fileEnv.push_back("UPLOAD_DIR=afile");
  auto file = start({}, fileEnv);
  EXPECT_EQ(file.wait(), 1);
  EXPECT_NE(file.stderrText().find("✗ 创建上传目录失败: "), std::string::npos) << file.stderrText();
}

// A configuration written before the operations listener existed never names its port. When the
// default is taken (a second server on the host), such a server still starts, with a warning; a port
// that the file or the environment names must be had, as every other listener's.
TEST_F(ProcessTest, AnOperationsPortLeftUnsetAndTakenOnlyWarns) {
  REQUIRE_TEST_DATABASE();
  // Taken from the configuration's own default, so the test follows if that changes.
  const std::string defaultPort = config::Config{}.server.metricsPort;
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(defaultPort)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Lets the bind succeed even when closed connections on this port still linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Taken either way: by us, or already by someone else.
  if (::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) ::listen(holder, 1);

  auto env = dbEnv();
  // Unset is not the same as 0: 0 turns the listener off, while unset makes the server try the
  // default port.
  std::erase(env, "METRICS_PORT=0");
  const uint16_t port = freePort();
  env.insert(env.end(), {"SERVER_PORT=" + std::to_string(port), "SSG_PORT=" + std::to_string(freePort())});
  auto unset = start({}, env);
  ASSERT_TRUE(unset.waitForStderr("公开服务已启动")) << unset.stderrText();
  // This text occurs both in the warning and in the normal start message, so the wait ends either
  // way; the exact warning is checked after the exit.
  ASSERT_TRUE(unset.waitForStderr("运维服务")) << unset.stderrText();
  testing_support::HttpClient client(port);
  EXPECT_EQ(client.get("/api/v1/health").status, 200);
  client.close();
  unset.signal(SIGTERM);
  EXPECT_EQ(unset.wait(), 0);
  EXPECT_NE(unset.stderrText().find(
                "! server.metrics_port 未设置, 默认端口已被占用 (bind 127.0.0.1:" + defaultPort +
                ": Address already in use): 运维服务 (/metrics /livez /readyz) 未启动"),
            std::string::npos)
      << unset.stderrText();

  // Named in the file, or in the environment: fatal as before.
  std::ofstream(dir_ / "config.yml") << "server:\n  metrics_port: \"" << defaultPort << "\"\n";
  // env still has no METRICS_PORT, so the file alone names the port. The public port can be reused
  // because the first server has exited.
  auto named = start({"-config", "config.yml"}, env);
  EXPECT_EQ(named.wait(), 1);
  EXPECT_NE(named.stderrText().find("✗ 运维服务启动失败: bind 127.0.0.1:" + defaultPort +
                                    ": Address already in use"),
            std::string::npos)
      << named.stderrText();
  env.push_back("METRICS_PORT=" + defaultPort);
  auto fromEnv = start({}, env);
  EXPECT_EQ(fromEnv.wait(), 1);
  EXPECT_NE(fromEnv.stderrText().find("✗ 运维服务启动失败"), std::string::npos) << fromEnv.stderrText();
  ::close(holder);
}

// Under a service manager: READY=1 once every listener answers, watchdog pings from the running
// loops, STOPPING=1 when a shutdown begins. The test owns the socket NOTIFY_SOCKET names.
TEST_F(ProcessTest, TellsTheServiceManagerItIsReadyAliveAndStopping) {
  REQUIRE_TEST_DATABASE();
  const std::string path = (dir_ / "notify.sock").string();
  int manager = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less leaves room for the terminating zero, which the zeroed structure supplies.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(manager, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // If the server falls silent, next() returns "(nothing)" after five seconds, which ends the
  // loops below and fails the comparison instead of hanging.
  timeval tv{5, 0};
  ::setsockopt(manager, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto next = [manager] {
    // A datagram socket hands over one message per recv, so notifications never run together.
    char buf[256];
    const ssize_t n = ::recv(manager, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("(nothing)");
  };

  const uint16_t port = freePort(), metrics = freePort();
  auto env = dbEnv();
  std::erase(env, "METRICS_PORT=0");
  // WATCHDOG_USEC is in microseconds: 400000 is 400 ms, and pinging at half of that gives the 200
  // ms expected below.
  env.insert(env.end(),
             {"SERVER_PORT=" + std::to_string(port), "SSG_PORT=" + std::to_string(freePort()),
              "METRICS_PORT=" + std::to_string(metrics), "NOTIFY_SOCKET=" + path, "WATCHDOG_USEC=400000"});
  auto p = start({}, env);
  std::string state;
  while ((state = next()) == "WATCHDOG=1") {  // the loops may beat before the last listener binds
  }
  ASSERT_EQ(state, "READY=1") << p.stderrText();
  // Every listener is up by then.
  for (uint16_t listening : {port, metrics}) {
    int fd = testing_support::connectLoopback(listening);
    EXPECT_GE(fd, 0) << listening;
    if (fd >= 0) ::close(fd);
  }
  const auto since = std::chrono::steady_clock::now();
  int pings = 0;
  // The time is checked before each blocking read, so a ping that arrives just past the end still
  // counts. Pings at 200, 400, 600 and 800 ms give the required four.
  while (std::chrono::steady_clock::now() - since < std::chrono::milliseconds(800)) {
    const std::string state = next();
    ASSERT_EQ(state, "WATCHDOG=1");
    ++pings;
  }
  EXPECT_GE(pings, 4) << "a ping at least every 200 ms";
  p.signal(SIGTERM);
  // Pings sent before the shutdown began may still be queued and have to be drained first.
  while ((state = next()) == "WATCHDOG=1") {
  }
  EXPECT_EQ(state, "STOPPING=1");
  EXPECT_EQ(p.wait(), 0);
  ::close(manager);
}

// server.io_threads sizes the public listener: its loops run on that many threads, named io:public.
TEST_F(ProcessTest, TheIoThreadsSettingSizesThePublicListener) {
  REQUIRE_TEST_DATABASE();
  auto threadsWith = [this](int ioThreads) {
    const uint16_t port = freePort();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server starts, and the second call replaces the first one's text.
    std::ofstream(dir_ / "config.yml") << "server:\n  io_threads: " << ioThreads << "\n";
    auto env = dbEnv();
    env.insert(env.end(), {"SERVER_PORT=" + std::to_string(port), "SSG_PORT=" + std::to_string(freePort())});
    auto p = start({"-config", "config.yml"}, env);
    EXPECT_TRUE(p.waitForStderr("公开服务已启动")) << p.stderrText();
    testing_support::HttpClient client(port);
    EXPECT_EQ(client.get("/api/v1/health").status, 200);
    int threads = 0;
    // Linux lists one directory per thread here, with the thread's name in comm. The count has to
    // be taken while the server still runs.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p.pid()) + "/task")) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      threads += name == "io:public";
    }
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    return threads;
  };
  // Two different values show that the count follows the setting and is not fixed or taken from
  // the number of processors.
  EXPECT_EQ(threadsWith(3), 3);
  EXPECT_EQ(threadsWith(1), 1);
}

}  // namespace
