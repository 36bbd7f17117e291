// Events and mutexes, optionally named.
#include <windows.h>
#include <platform/sync.h>
#include <platform/waitable.h>

#include <string>

namespace {

class EventObject : public Platform::WaitableObject {
 public:
  EventObject(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}
  bool IsSignaled(DWORD) const override { return signaled_; }
  void Acquire(DWORD) override {
    if (!manualReset_) signaled_ = false;
  }
  void Set(bool signaled) {
    {
      std::lock_guard<std::mutex> guard(Platform::WaitLock());
      signaled_ = signaled;
    }
    if (signaled) Platform::NotifyWaiters();
  }

 private:
  const bool manualReset_;
  bool signaled_;
};

class MutexObject : public Platform::WaitableObject {
 public:
  bool IsSignaled(DWORD threadId) const override { return count_ == 0 || owner_ == threadId; }
  void Acquire(DWORD threadId) override {
    owner_ = threadId;
    ++count_;
  }
  bool Release(DWORD threadId) {
    {
      std::lock_guard<std::mutex> guard(Platform::WaitLock());
      if (count_ == 0 || owner_ != threadId) return false;
      if (--count_ > 0) return true;
      owner_ = 0;
    }
    Platform::NotifyWaiters();
    return true;
  }

 private:
  DWORD owner_ = 0;
  LONG count_ = 0;
};

// The object of a given kind behind a name, made by `make` when the name is
// new. Sets ERROR_ALREADY_EXISTS for an existing object of that kind and
// ERROR_INVALID_HANDLE for a name held by another kind of object.
template <class T, class Make>
HANDLE CreateNamed(LPCSTR name, Make make) {
  if (!name || !*name) {
    SetLastError(ERROR_SUCCESS);
    return Platform::AddHandle(make());
  }
  static std::mutex createLock;  // makes find-then-add one step
  std::lock_guard<std::mutex> guard(createLock);
  std::shared_ptr<Platform::KernelObject> existing = Platform::FindNamedObject(name);
  if (existing) {
    if (!std::dynamic_pointer_cast<T>(existing)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    SetLastError(ERROR_ALREADY_EXISTS);
    return Platform::AddHandle(existing);
  }
  std::shared_ptr<T> object = make();
  Platform::AddNamedObject(name, object);
  SetLastError(ERROR_SUCCESS);
  return Platform::AddHandle(object);
}

template <class T>
HANDLE OpenNamed(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(Platform::FindNamedObject(name));
  if (!object) {
    SetLastError(Platform::FindNamedObject(name) ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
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
  return CreateNamed<EventObject>(
      lpName, [&] { return std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE); });
}

extern "C" HANDLE WINAPI OpenEventA(DWORD, BOOL, LPCSTR lpName) { return OpenNamed<EventObject>(lpName); }

extern "C" BOOL WINAPI SetEvent(HANDLE hEvent) { return SetEventState(hEvent, true); }

extern "C" BOOL WINAPI ResetEvent(HANDLE hEvent) { return SetEventState(hEvent, false); }

extern "C" HANDLE WINAPI CreateMutexA(SECURITY_ATTRIBUTES*, BOOL bInitialOwner, LPCSTR lpName) {
  bool made = false;
  HANDLE handle = CreateNamed<MutexObject>(lpName, [&] {
    made = true;
    return std::make_shared<MutexObject>();
  });
  // Only the creator of a new mutex takes the initial ownership.
  if (handle && made && bInitialOwner) {
    const DWORD error = GetLastError();
    WaitForSingleObject(handle, 0);
    SetLastError(error);
  }
  return handle;
}

extern "C" HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName) { return OpenNamed<MutexObject>(lpName); }

extern "C" BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  std::shared_ptr<MutexObject> mutex = Platform::GetHandleObjectAs<MutexObject>(hMutex);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!mutex->Release(GetCurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
