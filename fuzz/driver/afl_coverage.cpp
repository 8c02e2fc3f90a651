// Edge coverage for AFL++ from GCC's -fsanitize-coverage=trace-pc: every basic block calls the hook
// below, which marks the edge from the previous block of this thread in AFL's map, as AFL's own GCC
// instrumentation does. (Debian's afl-g++-fast refuses to load its plugin into a g++ of another
// Debian revision than the one it was built with.)
#include <cstddef>
#include <cstdint>

extern "C" {
extern uint8_t* __afl_area_ptr;  // AFL's runtime (afl-compiler-rt.o) maps the fuzzer's shared map here
extern char __executable_start;  // from the linker: block positions relative to it do not move with ASLR
}

namespace {

constexpr uintptr_t kMapMask = (uintptr_t{1} << 16) - 1;  // AFL's default map of 64 KiB
thread_local uintptr_t previousBlock = 0;

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
  const uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0)) -
                       reinterpret_cast<uintptr_t>(&__executable_start);
  // Spreads nearby addresses over the map (Fibonacci hashing of the block's offset).
  const uintptr_t block = (static_cast<uint32_t>(pc * 0x9E3779B1u) >> 16) & kMapMask;
  __afl_area_ptr[block ^ previousBlock]++;
  previousBlock = block >> 1;
}
