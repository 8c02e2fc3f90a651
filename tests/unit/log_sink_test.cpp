// The log writer on a pipe that the test reads only when it chooses, so that it can stall the output.
#include "pkg/output/log_sink.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/exposition.h"

namespace output {
namespace {

using namespace std::chrono_literals;

constexpr size_t kLimit = 1024;
constexpr int kLines = 1000;

std::string floodLine(int cycle, int i) { return fmt::format("line {}-{:04}\n", cycle, i); }

class LogSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(fds_), 0);
    out_ = ::fdopen(fds_[1], "w");
    ASSERT_NE(out_, nullptr);
    sink_.emplace(out_, kLimit);
  }
  void TearDown() override {
    // The sink may be stuck on the pipe when a check failed: read until it is gone.
    std::jthread drain([this] {
      while (readMore(1 << 16, 10000)) {
      }
    });
    sink_.reset();
    std::fclose(out_);
    drain.join();
    ::close(fds_[0]);
  }

  /// Appends up to `most` bytes from the pipe to output_; false when nothing came within the wait.
  bool readMore(size_t most, int waitMs = 10000) {
    pollfd p{fds_[0], POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    char buf[1 << 16];
    ssize_t n = ::read(fds_[0], buf, std::min(most, sizeof buf));
    if (n <= 0) return false;
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }
  bool readUntil(std::string_view text) {
    while (output_.find(text) == std::string::npos)
      if (!readMore(1 << 16)) return false;
    return true;
  }

  /// Writes kLines lines from another thread; true when every call returned while the output stalled.
  bool flood(int cycle) {
    std::atomic<bool> done = false;
    std::jthread writer([&] {
      for (int i = 0; i < kLines; ++i) sink_->write(floodLine(cycle, i));
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    const bool returned = done;
    while (!done) readMore(1 << 16);  // a writer held by the output is freed by reading it
    return returned;
  }

  int fds_[2] = {-1, -1};
  std::FILE* out_ = nullptr;
  std::optional<LogSink> sink_;
  std::string output_;
};

TEST_F(LogSinkTest, StalledOutputDropsWholeLinesCountsThemAndSaysSoOnceDrained) {
  // A line far larger than the pipe holds: once its first byte arrives, the writer is stuck in it
  // with nothing queued behind it.
  const std::string big = std::string(1 << 20, 'x') + "\n";
  const size_t lineSize = floodLine(1, 0).size();
  metrics::Registry registry;
  auto counting = sink_->attachMetrics(registry);
  auto droppedFigure = [&] {
    return testing_support::sampleValue(registry.scrape(), "catalogue_log_lines_dropped_total");
  };
  EXPECT_EQ(droppedFigure(), 0);
  uint64_t droppedBefore = 0;
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(cycle);
    output_.clear();
    sink_->write(big);
    ASSERT_TRUE(readMore(1));
    EXPECT_TRUE(flood(cycle)) << "a writer waited on the stalled output";

    const uint64_t dropped = sink_->dropped() - droppedBefore;
    const int kept = kLines - static_cast<int>(dropped);
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept * lineSize, kLimit + lineSize);  // the backlog stops at its limit
    ASSERT_TRUE(readUntil("行\n"));
    std::string rest;
    for (int i = 0; i < kept; ++i) rest += floodLine(cycle, i);
    rest += fmt::format("! 日志输出阻塞，丢弃了 {} 行\n", dropped);
    EXPECT_TRUE(output_.starts_with(big));
    EXPECT_EQ(output_.substr(std::min(big.size(), output_.size())), rest);
    droppedBefore += dropped;
    EXPECT_EQ(droppedFigure(), droppedBefore);
    EXPECT_EQ(droppedFigure(), droppedBefore) << "a scrape without new drops leaves the counter";
  }

  // Later lines come through whole, with no further notice, and flush waits until they are out.
  output_.clear();
  sink_->write("after 1\n");
  sink_->write("after 2\n");
  sink_->flush();
  while (readMore(1 << 16, 0)) {
  }
  EXPECT_EQ(output_, "after 1\nafter 2\n");
  EXPECT_EQ(sink_->dropped(), droppedBefore);
}

}  // namespace
}  // namespace output
