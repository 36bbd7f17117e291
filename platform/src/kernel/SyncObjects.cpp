// Events and mutexes, optionally named. A named object is shared by every
// process of the machine (SharedObjects.h); its waiters poll its state.
#include <windows.h>
#include <platform/sync.h>
#include <platform/testing.h>
#include <platform/waitable.h>

#include "kernel/SharedObjects.h"

#include <cstdlib>
#include <cstring>
#include <string>

using Platform::SharedObjectFile;

namespace {

// Names the process's events are deaf to (IgnoreEventsNamed); inherited by
// the processes it starts.
const char kIgnoredEventVariable[] = "PLATFORM_IGNORED_EVENT";

// Compares the whole name, case included. An unset or empty variable matches nothing, and neither
// does an unnamed event.
bool IsIgnoredEvent(LPCSTR name) {
  const char* ignored = std::getenv(kIgnoredEventVariable);
  return name && ignored && *ignored && std::strcmp(name, ignored) == 0;
}

// An event as this process sees it. An unnamed one keeps its state in signaled_; a named one reads
// the machine-wide record through shared_. IsSignaled and Acquire are called by the wait loop with
// WaitLock held, which is what guards signaled_ and taken_.
class EventObject : public Platform::WaitableObject {
 public:
  EventObject(bool manualReset, bool signaled, std::unique_ptr<SharedObjectFile> shared = nullptr,
              bool ignored = false)
      : manualReset_(manualReset), signaled_(signaled), shared_(std::move(shared)), ignored_(ignored) {}
  bool IsSignaled(DWORD) const override {
    // Only waiting is deaf: Set still writes the shared record, so other processes see the event.
    if (ignored_) return false;
    if (!shared_) return signaled_;
    // A set auto-reset event is taken at once, so no other process gets it too.
    if (!taken_) taken_ = shared_->EventSignaled(true) && !manualReset_;
    return taken_ || (manualReset_ && shared_->EventSignaled(false));
  }
  void Acquire(DWORD) override {
    taken_ = false;
    if (!manualReset_) signaled_ = false;
  }
  // Another process cannot wake this process's condition variable, so waiters on a named event
  // have to look again from time to time.
  bool NeedsPolling() const override { return shared_ != nullptr; }
  void Set(bool signaled) {
    {
      // Waiters check the state under the same lock before they sleep, so a change cannot slip in
      // between their check and their sleep and be missed.
      std::lock_guard<std::mutex> guard(Platform::WaitLock());
      signaled_ = signaled;
      if (shared_) shared_->SetEvent(signaled);
    }
    // Notified after the lock is released, so woken threads need not queue behind this one. A
    // reset satisfies no waiter and wakes nobody.
    if (signaled) Platform::NotifyWaiters();
  }

 private:
  const bool manualReset_;
  bool signaled_;
  std::unique_ptr<SharedObjectFile> shared_;
  const bool ignored_;
  mutable bool taken_ = false;
};

// Ownership has two levels: owner_ and count_ pick the thread within this process, while shared_
// holds the machine-wide lock for the whole process. An unnamed mutex uses only the first level.
class MutexObject : public Platform::WaitableObject {
 public:
  explicit MutexObject(std::unique_ptr<SharedObjectFile> shared = nullptr) : shared_(std::move(shared)) {}
  ~MutexObject() override {
    // Clears the recorded owner before the files close; otherwise the next process to take the
    // mutex would be told it was abandoned.
    if (shared_) shared_->Disown();
  }
  bool IsSignaled(DWORD threadId) const override {
    // An owned mutex is open only to its owner, who may take it again; other threads in this
    // process are refused without asking the machine-wide part.
    if (count_ > 0) return owner_ == threadId;
    if (!shared_) return true;
    bool abandoned = false;
    if (!shared_->TryOwn(abandoned)) return false;
    // Added to the flag rather than assigned: TryOwn reports a dead owner only once, and a wait
    // for several objects may look here many times before it completes.
    abandoned_ = abandoned_ || abandoned;
    return true;
  }
  void Acquire(DWORD threadId) override {
    owner_ = threadId;
    ++count_;
  }
  // Hands out the abandoned mark once; the wait that acquires the mutex turns it into
  // WAIT_ABANDONED.
  bool TakeAbandoned() override {
    const bool abandoned = abandoned_;
    abandoned_ = false;
    return abandoned;
  }
  bool NeedsPolling() const override { return shared_ != nullptr; }
  bool Release(DWORD threadId) {
    {
      std::lock_guard<std::mutex> guard(Platform::WaitLock());
      if (count_ == 0 || owner_ != threadId) return false;
      // Only the outermost release frees the mutex. With a count of 2, the first call leaves 1 and
      // keeps the owner, and the second reaches 0 and gives up the machine-wide lock as well.
      if (--count_ > 0) return true;
      owner_ = 0;
      if (shared_) shared_->Disown();
    }
    Platform::NotifyWaiters();
    return true;
  }

 private:
  DWORD owner_ = 0;
  LONG count_ = 0;
  std::unique_ptr<SharedObjectFile> shared_;
  mutable bool abandoned_ = false;
};

// The object of a given kind behind a name, made by `make` (with the
// machine-wide part, or null for an unnamed object) when the process does
// not hold the name yet. Sets ERROR_ALREADY_EXISTS for an object of that
// kind that exists on the machine and ERROR_INVALID_HANDLE for a name held
// by another kind of object; `created` tells whether it is new on the machine.
template <class T, class Make>
HANDLE CreateNamed(LPCSTR name, SharedObjectFile::Kind kind, bool manualReset, bool initial, Make make,
                   bool* created = nullptr) {
  // Starts out true, which is right for unnamed objects. It also stays true on some failures, so
  // callers must check the handle as well.
  if (created) *created = true;
  if (!name || !*name) {
    SetLastError(ERROR_SUCCESS);
    return Platform::AddHandle(make(nullptr));
  }
  static std::mutex createLock;  // makes find-then-add one step
  std::lock_guard<std::mutex> guard(createLock);
  std::shared_ptr<Platform::KernelObject> existing = Platform::FindNamedObject(name);
  if (existing) {
    // Events and mutexes share one set of names in the process, so a name found here may belong to
    // the other kind.
    if (!std::dynamic_pointer_cast<T>(existing)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if (created) *created = false;
    SetLastError(ERROR_ALREADY_EXISTS);
    return Platform::AddHandle(existing);
  }
  SharedObjectFile::OpenResult result;
  std::unique_ptr<SharedObjectFile> shared = SharedObjectFile::Open(name, kind, true, manualReset, initial, result);
  if (!shared) {
    SetLastError(result == SharedObjectFile::OpenResult::WrongKind ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The name may be new to this process yet already held by another. It then counts as existing,
  // and the caller still gets a valid handle.
  const bool isNew = result == SharedObjectFile::OpenResult::Created;
  if (created) *created = isNew;
  std::shared_ptr<T> object = make(std::move(shared));
  Platform::AddNamedObject(name, object);
  SetLastError(isNew ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return Platform::AddHandle(object);
}

// Opens a name that this or another process holds; `make` builds this
// process's object around the machine-wide part.
template <class T, class Make>
HANDLE OpenNamed(LPCSTR name, SharedObjectFile::Kind kind, Make make) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  static std::mutex openLock;
  std::lock_guard<std::mutex> guard(openLock);
  std::shared_ptr<Platform::KernelObject> existing = Platform::FindNamedObject(name);
  if (existing) {
    std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(existing);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // A new handle to the same object, to be closed on its own.
    return Platform::AddHandle(object);
  }
  SharedObjectFile::OpenResult result;
  std::unique_ptr<SharedObjectFile> shared = SharedObjectFile::Open(name, kind, false, false, false, result);
  if (!shared) {
    // With `create` false, a name that no live process holds is reported as not found, even if its
    // files are still on disk.
    SetLastError(result == SharedObjectFile::OpenResult::WrongKind ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::shared_ptr<T> object = make(std::move(shared));
  Platform::AddNamedObject(name, object);
  return Platform::AddHandle(object);
}

BOOL SetEventState(HANDLE hEvent, bool signaled) {
  std::shared_ptr<EventObject> event = Platform::GetHandleObjectAs<EventObject>(hEvent);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set(signaled);
  return TRUE;
}

}  // namespace

extern "C" HANDLE WINAPI CreateEventA(SECURITY_ATTRIBUTES*, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  return CreateNamed<EventObject>(lpName, SharedObjectFile::Event, bManualReset != FALSE, bInitialState != FALSE,
                                 [&](std::unique_ptr<SharedObjectFile> shared) {
                                   // An event another process made keeps its own kind.
                                   const bool manualReset = shared ? shared->ManualReset() : bManualReset != FALSE;
                                   // The reset mode was read in a statement of its own because
                                   // `shared` is moved from here, and the order in which arguments
                                   // are evaluated is not fixed.
                                   return std::make_shared<EventObject>(manualReset, bInitialState != FALSE,
                                                                        std::move(shared), IsIgnoredEvent(lpName));
                                 });
}

extern "C" HANDLE WINAPI OpenEventA(DWORD, BOOL, LPCSTR lpName) {
  return OpenNamed<EventObject>(lpName, SharedObjectFile::Event, [&](std::unique_ptr<SharedObjectFile> shared) {
    const bool manualReset = shared->ManualReset();
    // The initial state passed here plays no part: with a shared part, IsSignaled reads the
    // machine-wide record instead.
    return std::make_shared<EventObject>(manualReset, false, std::move(shared), IsIgnoredEvent(lpName));
  });
}

// Holds one name at a time; a new one replaces the last, and an empty one clears it. The name is
// compared when an event object is made, so objects this process already has keep their behaviour.
void Platform::IgnoreEventsNamed(const std::string& name) {
  if (name.empty()) {
    unsetenv(kIgnoredEventVariable);
  } else {
    setenv(kIgnoredEventVariable, name.c_str(), 1);
  }
}

extern "C" BOOL WINAPI SetEvent(HANDLE hEvent) { return SetEventState(hEvent, true); }

extern "C" BOOL WINAPI ResetEvent(HANDLE hEvent) { return SetEventState(hEvent, false); }

extern "C" HANDLE WINAPI CreateMutexA(SECURITY_ATTRIBUTES*, BOOL bInitialOwner, LPCSTR lpName) {
  bool made = false;
  HANDLE handle = CreateNamed<MutexObject>(
      lpName, SharedObjectFile::Mutex, false, false,
      [](std::unique_ptr<SharedObjectFile> shared) { return std::make_shared<MutexObject>(std::move(shared)); },
      &made);
  // Only the creator of a new mutex takes the initial ownership.
  if (handle && made && bInitialOwner) {
    // The last error tells the caller whether the mutex is new, so it is kept across the wait that
    // takes ownership.
    const DWORD error = GetLastError();
    WaitForSingleObject(handle, 0);
    SetLastError(error);
  }
  return handle;
}

extern "C" HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName) {
  return OpenNamed<MutexObject>(lpName, SharedObjectFile::Mutex, [](std::unique_ptr<SharedObjectFile> shared) {
    return std::make_shared<MutexObject>(std::move(shared));
  });
}

extern "C" BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  std::shared_ptr<MutexObject> mutex = Platform::GetHandleObjectAs<MutexObject>(hMutex);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Fails for a mutex that is free as well as for one another thread owns; either way nothing
  // changes.
  if (!mutex->Release(GetCurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
