// Threads: started suspended or at once, joined by waiting on the handle.
#include <windows.h>
#include <platform/sync.h>
#include <platform/waitable.h>

#include <atomic>
#include <thread>

namespace {

// Builds Windows threads on std::thread. CreateThread registers a ThreadObject under a handle and
// starts a detached thread whose Run waits out any suspension, calls the routine and records its
// exit code. The suspend count and the started and finished flags change under
// Platform::WaitLock(), and a change that can end a wait is followed by NotifyWaiters. Most of the
// other exported functions turn a handle back into its object through ThreadFromHandle. Ids come
// from this counter in steps of 4: 0x1000, then 0x1004.
std::atomic<DWORD> g_nextThreadId{0x1000};
// Zero means this thread has no id yet; Run fills it in for created threads, GetCurrentThreadId
// for others on first use.
thread_local DWORD t_threadId = 0;

class ThreadObject : public Platform::WaitableObject {
 public:
  ThreadObject(DWORD id, LONG suspendCount) : id_(id), suspendCount_(suspendCount) {}

  // Nothing resets finished_, so a finished thread stays signaled for any number of waits.
  bool IsSignaled(DWORD) const override { return finished_; }

  DWORD Id() const { return id_; }

  // Runs on the new thread: waits while suspended, then runs the routine.
  void Run(LPTHREAD_START_ROUTINE routine, LPVOID parameter) {
    // Set before the routine runs, so that Suspend can recognise a thread that suspends itself.
    t_threadId = id_;
    WaitWhileSuspended();
    {
      std::lock_guard<std::mutex> guard(Platform::WaitLock());
      // Once this is set, Suspend refuses calls from other threads, because nothing here can halt
      // a running routine.
      started_ = true;
    }
    const DWORD exitCode = routine(parameter);
    {
      // Code and flag change under one lock, so ExitCode cannot see finished_ set with the old
      // exit code.
      std::lock_guard<std::mutex> guard(Platform::WaitLock());
      exitCode_ = exitCode;
      finished_ = true;
    }
    Platform::NotifyWaiters();
  }

  DWORD Resume() {
    DWORD previous;
    {
      std::lock_guard<std::mutex> guard(Platform::WaitLock());
      // The count before the change is returned: with a count of 2 the caller gets 2, and 1
      // remains, so the thread goes on waiting.
      previous = static_cast<DWORD>(suspendCount_);
      if (suspendCount_ > 0) --suspendCount_;
    }
    Platform::NotifyWaiters();
    return previous;
  }

  // The calling thread suspends itself, or a thread that has not begun its
  // routine gets one more suspension; (DWORD)-1 otherwise.
  DWORD Suspend() {
    DWORD previous;
    {
      std::lock_guard<std::mutex> guard(Platform::WaitLock());
      const bool self = t_threadId == id_;
      if (!self && (started_ || finished_)) return static_cast<DWORD>(-1);
      previous = static_cast<DWORD>(suspendCount_++);
      if (!self) return previous;
    }
    // The guard's scope must end first, because WaitWhileSuspended locks the same non-recursive
    // mutex. The call then blocks until other threads have resumed this one down to zero.
    WaitWhileSuspended();
    return previous;
  }

  DWORD ExitCode() const {
    std::lock_guard<std::mutex> guard(Platform::WaitLock());
    return finished_ ? exitCode_ : STILL_ACTIVE;
  }

  int priority = THREAD_PRIORITY_NORMAL;

 private:
  void WaitWhileSuspended() {
    // The count is tested again after each wake-up, since NotifyWaiters names no object and the
    // change may concern another one.
    std::unique_lock<std::mutex> lock(Platform::WaitLock());
    while (suspendCount_ > 0) Platform::WaitForChange(lock);
  }

  const DWORD id_;
  LONG suspendCount_;
  bool started_ = false;
  bool finished_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
};

std::shared_ptr<ThreadObject> ThreadFromHandle(HANDLE hThread) {
  std::shared_ptr<ThreadObject> thread = Platform::GetHandleObjectAs<ThreadObject>(hThread);
  if (!thread) SetLastError(ERROR_INVALID_HANDLE);
  return thread;
}

}  // namespace

extern "C" HANDLE WINAPI CreateThread(SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                                      LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const DWORD id = g_nextThreadId.fetch_add(4);
  auto thread = std::make_shared<ThreadObject>(id, (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0);
  // Registered before the thread starts, so a failed start has to take the handle out again below.
  HANDLE handle = Platform::AddHandle(thread);
  try {
    // The running thread keeps its object alive until the routine returns,
    // whatever happens to the handle.
    std::thread([thread, lpStartAddress, lpParameter] { thread->Run(lpStartAddress, lpParameter); }).detach();
  } catch (const std::system_error&) {
    Platform::RemoveHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (lpThreadId) *lpThreadId = id;
  return handle;
}

extern "C" DWORD WINAPI ResumeThread(HANDLE hThread) {
  std::shared_ptr<ThreadObject> thread = ThreadFromHandle(hThread);
  return thread ? thread->Resume() : static_cast<DWORD>(-1);
}

extern "C" DWORD WINAPI SuspendThread(HANDLE hThread) {
  std::shared_ptr<ThreadObject> thread = ThreadFromHandle(hThread);
  if (!thread) return static_cast<DWORD>(-1);
  const DWORD previous = thread->Suspend();
  if (previous == static_cast<DWORD>(-1)) SetLastError(ERROR_NOT_SUPPORTED);
  return previous;
}

extern "C" DWORD WINAPI GetCurrentThreadId(void) {
  // Threads not made by CreateThread (the main thread) get their id on
  // first use.
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(4);
  return t_threadId;
}

// Minus 2 is the Windows pseudo-handle for the calling thread; GetThreadId and the priority
// functions compare against it before any lookup.
extern "C" HANDLE WINAPI GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

extern "C" DWORD WINAPI GetThreadId(HANDLE hThread) {
  if (hThread == GetCurrentThread()) return GetCurrentThreadId();
  std::shared_ptr<ThreadObject> thread = ThreadFromHandle(hThread);
  return thread ? thread->Id() : 0;
}

extern "C" BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  std::shared_ptr<ThreadObject> thread = ThreadFromHandle(hThread);
  if (!thread || !lpExitCode) return FALSE;
  *lpExitCode = thread->ExitCode();
  return TRUE;
}

extern "C" BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
  if (hThread == GetCurrentThread()) return TRUE;
  std::shared_ptr<ThreadObject> thread = ThreadFromHandle(hThread);
  if (!thread) return FALSE;
  thread->priority = nPriority;  // kept for GetThreadPriority; the scheduler is left alone
  return TRUE;
}

extern "C" int WINAPI GetThreadPriority(HANDLE hThread) {
  if (hThread == GetCurrentThread()) return THREAD_PRIORITY_NORMAL;
  std::shared_ptr<ThreadObject> thread = ThreadFromHandle(hThread);
  // Zero is THREAD_PRIORITY_NORMAL, so failure needs this value, which Win32 names
  // THREAD_PRIORITY_ERROR_RETURN.
  return thread ? thread->priority : 0x7FFFFFFF;
}
