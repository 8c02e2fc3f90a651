// The database's own limit for one route: N threads, each on its own connection, run the statements
// of one request in sequence, over and over, for a fixed time. The rate they reach is the ceiling
// any server in front of this database could reach for that route at that concurrency.
//
//   dbref --port P --user U --password-file F --database D --statements FILE [--host H]
//         [--threads 64] [--duration 10]
//
// FILE holds the statements of one request, each ended by a line that holds only ";;". "{rand}" in a
// statement becomes a fresh random number on every request (for writes that must not repeat).
// Prints one line: requests/s, p99 in milliseconds, and the number of failed requests.

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;
  std::string statementsFile;
  int threads = 64;
  int durationSeconds = 10;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "dbref: %s\n", message.c_str());
  std::exit(2);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    std::string value = argv[i + 1];
    if (flag == "--host") o.host = value;
    else if (flag == "--port") o.port = static_cast<unsigned>(std::stoul(value));
    else if (flag == "--user") o.user = value;
    else if (flag == "--password-file") o.password = readFile(value);
    else if (flag == "--database") o.database = value;
    else if (flag == "--statements") o.statementsFile = value;
    else if (flag == "--threads") o.threads = std::stoi(value);
    else if (flag == "--duration") o.durationSeconds = std::stoi(value);
    else die("unknown option " + std::string(flag));
  }
  while (!o.password.empty() && (o.password.back() == '\n' || o.password.back() == '\r')) o.password.pop_back();
  if (o.statementsFile.empty() || o.user.empty() || o.database.empty()) die("missing options");
  return o;
}

std::vector<std::string> splitStatements(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line == ";;") {
      if (!current.empty()) out.push_back(current);
      current.clear();
      continue;
    }
    if (!current.empty()) current += '\n';
    current += line;
  }
  if (out.empty()) die("no statements");
  return out;
}

std::string withRandom(const std::string& sql, std::mt19937_64& rng) {
  std::string out = sql;
  for (size_t at = out.find("{rand}"); at != std::string::npos; at = out.find("{rand}", at))
    out.replace(at, 6, std::to_string(rng() % 100000000 + 1));
  return out;
}

struct Tally {
  std::vector<uint32_t> latencyUs;
  uint64_t failed = 0;
};

void worker(const Options& o, const std::vector<std::string>& statements, std::atomic<int>& ready,
            const std::atomic<bool>& go, const std::atomic<bool>& stop, Tally& tally, unsigned seed) {
  mysql_thread_init();
  MYSQL* mysql = mysql_init(nullptr);
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(mysql, o.host.c_str(), o.user.c_str(), o.password.c_str(), o.database.c_str(), o.port,
                          nullptr, 0))
    die(std::string("connect: ") + mysql_error(mysql));
  std::mt19937_64 rng(seed);
  ready.fetch_add(1);
  while (!go.load()) std::this_thread::yield();
  while (!stop.load(std::memory_order_relaxed)) {
    const auto start = Clock::now();
    bool ok = true;
    for (const std::string& sql : statements) {
      const std::string text = withRandom(sql, rng);
      if (mysql_real_query(mysql, text.data(), text.size()) != 0) {
        ok = false;
        break;
      }
      if (MYSQL_RES* res = mysql_store_result(mysql)) mysql_free_result(res);
    }
    if (stop.load(std::memory_order_relaxed)) break;
    if (!ok) ++tally.failed;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    tally.latencyUs.push_back(static_cast<uint32_t>(us));
  }
  mysql_close(mysql);
  mysql_thread_end();
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const std::vector<std::string> statements = splitStatements(readFile(o.statementsFile));
  mysql_library_init(0, nullptr, nullptr);

  std::vector<Tally> tallies(static_cast<size_t>(o.threads));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < o.threads; ++i)
    threads.emplace_back(worker, std::cref(o), std::cref(statements), std::ref(ready), std::cref(go),
                         std::cref(stop), std::ref(tallies[static_cast<size_t>(i)]), static_cast<unsigned>(i + 1));
  while (ready.load() < o.threads) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::seconds(o.durationSeconds));
  stop = true;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& t : threads) t.join();

  std::vector<uint32_t> all;
  uint64_t failed = 0;
  for (const Tally& t : tallies) {
    all.insert(all.end(), t.latencyUs.begin(), t.latencyUs.end());
    failed += t.failed;
  }
  std::sort(all.begin(), all.end());
  const double p99 = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
  std::printf("requests/s %.2f p99_ms %.2f failed %llu\n", static_cast<double>(all.size()) / seconds, p99,
              static_cast<unsigned long long>(failed));
  mysql_library_end();
  return 0;
}
