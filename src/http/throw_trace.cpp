#include "http/throw_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace http {

namespace {

constexpr int kMaxFrames = 32;
thread_local void* tFrames[kMaxFrames];
thread_local int tFrameCount = 0;

// The unwinder is loaded on first use, which allocates: done at start, not during a throw.
[[maybe_unused]] const int kWarmUp = [] {
  void* frame[1];
  return ::backtrace(frame, 1);
}();

}  // namespace

std::string lastThrowStack() {
  const int count = tFrameCount;
  if (count <= 1) return {};
  std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(tFrames, count), &std::free);
  if (!names) return {};
  std::string out;
  for (int i = 1; i < count; ++i) {  // frame 0 is the recorder itself
    out += "  at ";
    out += names.get()[i];
    out += '\n';
  }
  return out;
}

}  // namespace http

// Every exception passes here on its way out: the stack is only known where it is thrown, and has
// unwound by the time a handler catches it. Exceptions stand for programming faults in this server,
// so the cost of recording is paid rarely.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  http::tFrameCount = ::backtrace(http::tFrames, http::kMaxFrames);
  using Throw = void (*)(void*, std::type_info*, void (*)(void*));
  static const auto next = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  next(object, type, destroy);
  std::abort();  // the next __cxa_throw does not return
}
}  // namespace __cxxabiv1
