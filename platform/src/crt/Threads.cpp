// Runtime threads over the platform's kernel threads.
#include <windows.h>

#include <cerrno>
#include <cstdint>

namespace {

// Carries the function and its argument through CreateThread's single parameter.
struct ThreadStart {
  unsigned(WINAPI* function)(void*);
  void* argument;
};

DWORD WINAPI RunThread(LPVOID parameter) {
  // Copied to the stack so the heap block can be freed before the function runs, however the
  // thread later ends.
  ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  return start.function(start.argument);
}

}  // namespace

extern "C" uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(WINAPI* start_address)(void*),
                                    void* arglist, unsigned initflag, unsigned* thrdaddr) {
  if (!start_address) {
    errno = EINVAL;
    return 0;
  }
  auto* start = new ThreadStart{start_address, arglist};
  DWORD id = 0;
  HANDLE thread = CreateThread(static_cast<SECURITY_ATTRIBUTES*>(security), stack_size, RunThread, start,
                               initflag & CREATE_SUSPENDED, &id);
  // RunThread will not run, so the block it would have freed is freed here.
  if (!thread) {
    delete start;
    errno = EAGAIN;
    return 0;
  }
  if (thrdaddr) *thrdaddr = id;
  // The caller owns this handle and must close it.
  return reinterpret_cast<uintptr_t>(thread);
}
