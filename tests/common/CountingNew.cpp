// The counting operator new pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "CountingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Counts requests, not live blocks: a refused request is counted too, and no delete lowers the
// number.
std::atomic<unsigned long long> g_Allocations{0};
std::atomic<unsigned long long> g_Limit{0};

// Counts first and checks second, so refusals show up in the total. A limit of 0 turns the check
// off, and a request equal to the limit still passes: with a limit of 100, size 100 is allowed and
// 101 is not. Relaxed order is enough because neither number guards other data.
bool Allowed(std::size_t size) {
  g_Allocations.fetch_add(1, std::memory_order_relaxed);
  const unsigned long long limit = g_Limit.load(std::memory_order_relaxed);
  return limit == 0 || size <= limit;
}

// Reports failure as null and never throws, so the throwing and the nothrow operators can share
// it.
void* Allocate(std::size_t size) noexcept {
  if (!Allowed(size)) return nullptr;
  // malloc(0) may return null, which OrThrow would turn into std::bad_alloc, while operator new
  // must give a real pointer for size 0.
  return std::malloc(size ? size : 1);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  if (!Allowed(size)) return nullptr;
  std::size_t align = static_cast<std::size_t>(alignment);
  // posix_memalign rejects alignments smaller than a pointer, so with 8-byte pointers a request
  // for 4 becomes 8.
  if (align < sizeof(void*)) align = sizeof(void*);
  void* p = nullptr;
  return posix_memalign(&p, align, size ? size : 1) == 0 ? p : nullptr;
}

// Turns the null of the shared helpers into the exception that the plain forms of new must throw.
void* OrThrow(void* p) {
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

unsigned long long TestSupport::AllocationCount() { return g_Allocations.load(); }

void TestSupport::SetAllocationLimit(unsigned long long bytes) { g_Limit.store(bytes); }

// Every replaceable form, so that no allocation made here is freed by the
// library's own operator (or the other way round).
void* operator new(std::size_t size) { return OrThrow(Allocate(size)); }
void* operator new[](std::size_t size) { return OrThrow(Allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return OrThrow(AllocateAligned(size, a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return OrThrow(AllocateAligned(size, a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, a);
}

// Blocks from malloc and from posix_memalign both go back through free, so every form below can
// ignore size and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
