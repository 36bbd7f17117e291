// Critical sections: a recursive lock that knows its owning thread.
#include <windows.h>
#include <platform/sync.h>

#include <mutex>

namespace {

// The section's Lock field holds a std::recursive_mutex made by InitializeCriticalSection; the
// other functions need it to be there.
std::recursive_mutex* LockOf(LPCRITICAL_SECTION section) {
  return static_cast<std::recursive_mutex*>(section->Lock);
}

}  // namespace

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  lpCriticalSection->Lock = new std::recursive_mutex;
  lpCriticalSection->OwningThread = 0;
  lpCriticalSection->RecursionCount = 0;
}

// The spin count has no effect; the section is set up as by the plain call.
extern "C" BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD) {
  InitializeCriticalSection(lpCriticalSection);
  return TRUE;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  LockOf(lpCriticalSection)->lock();
  // The owner and the count change only while the lock is held. A thread entering twice brings the
  // count to 2 and must leave twice.
  lpCriticalSection->OwningThread = GetCurrentThreadId();
  ++lpCriticalSection->RecursionCount;
}

extern "C" BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // The thread that already owns the section gets in again, as the mutex is recursive; other
  // threads get FALSE at once, with nothing changed.
  if (!LockOf(lpCriticalSection)->try_lock()) return FALSE;
  lpCriticalSection->OwningThread = GetCurrentThreadId();
  ++lpCriticalSection->RecursionCount;
  return TRUE;
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // The fields are updated before unlocking, as afterwards another thread may be writing them.
  // From a count of 2, the first leave keeps the owner and the second clears it.
  if (--lpCriticalSection->RecursionCount == 0) lpCriticalSection->OwningThread = 0;
  LockOf(lpCriticalSection)->unlock();
}

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // No thread may be inside the section or waiting for it, since destroying a locked mutex is
  // undefined.
  delete LockOf(lpCriticalSection);
  lpCriticalSection->Lock = nullptr;
}
