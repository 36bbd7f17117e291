// Waits on kernel objects, and the names of synchronisation objects.
#include <windows.h>
#include <platform/sync.h>
#include <platform/waitable.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <string>
#include <vector>

namespace Platform {

namespace {

// One condition serves every object in the process. A notification therefore wakes all waiters,
// and each checks its own objects again.
std::condition_variable& WaitCondition() {
  static auto* condition = new std::condition_variable;  // outlives static destruction
  return *condition;
}

// Weak pointers, so the table does not keep a name alive: the object dies with its last handle,
// view or running wait.
std::map<std::string, std::weak_ptr<KernelObject>>& Names() {
  static auto* names = new std::map<std::string, std::weak_ptr<KernelObject>>;
  return *names;
}

std::mutex& NamesLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace

// The one lock behind all waits in the process. Signal states are checked and taken under it, so a
// waiter sees them settled.
std::mutex& WaitLock() {
  static auto* lock = new std::mutex;  // threads may still wait at exit
  return *lock;
}

void NotifyWaiters() { WaitCondition().notify_all(); }

// The caller must hold WaitLock through `lock` and test its condition again afterwards, since a
// wake-up may be spurious or meant for another object.
void WaitForChange(std::unique_lock<std::mutex>& lock) { WaitCondition().wait(lock); }

std::shared_ptr<KernelObject> FindNamedObject(const std::string& name) {
  std::lock_guard<std::mutex> guard(NamesLock());
  auto it = Names().find(name);
  if (it == Names().end()) return nullptr;
  // Yields either a full reference or null, even if the last owner lets go at this moment. A dead
  // entry is removed on the way.
  std::shared_ptr<KernelObject> object = it->second.lock();
  if (!object) Names().erase(it);
  return object;
}

void AddNamedObject(const std::string& name, const std::shared_ptr<KernelObject>& object) {
  std::lock_guard<std::mutex> guard(NamesLock());
  // Replaces any entry already under the name, so callers look the name up first.
  Names()[name] = object;
}

}  // namespace Platform

using Platform::WaitableObject;

extern "C" DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The objects are held for the whole wait, so closing a handle meanwhile
  // does not pull an object away from under the waiter.
  std::vector<std::shared_ptr<WaitableObject>> objects;
  for (DWORD i = 0; i < nCount; ++i) {
    std::shared_ptr<WaitableObject> object = Platform::GetHandleObjectAs<WaitableObject>(lpHandles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  const DWORD threadId = GetCurrentThreadId();
  bool polling = false;
  // One object that needs polling makes the whole wait poll.
  for (const auto& object : objects) polling = polling || object->NeedsPolling();
  // Computed for INFINITE as well, but then not used; each use below tests for INFINITE first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);

  std::unique_lock<std::mutex> lock(Platform::WaitLock());
  for (;;) {
    if (bWaitAll) {
      bool all = true;
      // Stops asking at the first object that is not signalled, so the later ones are not touched
      // in this round.
      for (const auto& object : objects) all = all && object->IsSignaled(threadId);
      if (all) {
        bool abandoned = false;
        // Nothing is acquired until all objects are signalled, and the lock is held from the check
        // to here, so no other thread of this process can take one in between.
        for (const auto& object : objects) {
          object->Acquire(threadId);
          // TakeAbandoned comes first in the expression so that it runs for every object; the
          // other way round, the mark of a second abandoned mutex would survive into a later wait.
          abandoned = object->TakeAbandoned() || abandoned;
        }
        Platform::NotifyWaiters();
        return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
      }
    } else {
      // The lowest signalled index wins and only that object is acquired. The index is added to
      // the result, so an abandoned mutex at index 2 returns WAIT_ABANDONED + 2.
      for (DWORD i = 0; i < nCount; ++i) {
        if (objects[i]->IsSignaled(threadId)) {
          objects[i]->Acquire(threadId);
          const bool abandoned = objects[i]->TakeAbandoned();
          Platform::NotifyWaiters();
          return (abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0) + i;
        }
      }
    }
    // Zero stands both for a caller who will not wait and for a deadline that has passed: the code
    // below sets it to 0, which gives one more look before the timeout.
    if (dwMilliseconds == 0) return WAIT_TIMEOUT;
    if (polling) {
      auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
      // Keeps the last sleep from overrunning the deadline. A 5 ms wait looks at about 0, 2, 4 and
      // 5 ms.
      if (dwMilliseconds != INFINITE && deadline < next) next = deadline;
      // Sleeps on the condition rather than just for a time, so a change made within this process
      // still wakes the thread at once. The lock is released while it sleeps.
      Platform::WaitCondition().wait_until(lock, next);
      if (dwMilliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) dwMilliseconds = 0;
    } else if (dwMilliseconds == INFINITE) {
      Platform::WaitCondition().wait(lock);
    } else if (Platform::WaitCondition().wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: the object may have been signalled right at the end.
      if (std::chrono::steady_clock::now() >= deadline) dwMilliseconds = 0;
    }
  }
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  // With a single object the index is 0, so the result is plain WAIT_OBJECT_0, WAIT_ABANDONED,
  // WAIT_TIMEOUT or WAIT_FAILED.
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}
