// rand and srand with MSVC's generator, in place of the C library's: one
// state per thread, seed 1 until srand. The platform library's link options
// make the linker take this object for every caller.
#include <cstdlib>

namespace {
thread_local unsigned int g_randomState = 1;
}

extern "C" void srand(unsigned int seed) noexcept { g_randomState = seed; }

extern "C" int rand(void) noexcept {
  g_randomState = g_randomState * 214013u + 2531011u;
  return static_cast<int>((g_randomState >> 16) & 0x7FFF);
}
