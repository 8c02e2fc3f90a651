#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <vector>

#include "pkg/fiber/fiber.h"

namespace testing_support {

// Runs each body in a fiber of one loop, all on the calling thread, as a server's I/O thread runs its
// requests; returns once every body has ended.
inline void RunInFibers(std::vector<std::function<void()>> bodies) {
  boost::asio::io_context ioc(1);
  auto work = boost::asio::make_work_guard(ioc);
  size_t left = bodies.size();
  {
    fiber::Loop loop(ioc);
    boost::asio::post(ioc, [&] {
      for (auto& body : bodies)
        loop.start([&] {
          body();
          if (--left == 0) ioc.stop();
        });
    });
    ioc.run();
  }
}

}  // namespace testing_support
