// Kernel objects that a wait function can wait on. Every state change of
// such an object happens under WaitLock() and is followed by NotifyWaiters(),
// so one wait can watch several objects of any kind at once.
#pragma once

#include <platform/handles.h>

#include <mutex>

namespace Platform {

class WaitableObject : public KernelObject {
 public:
  // Both are called with WaitLock() held. IsSignaled tells whether a wait by
  // the thread would be satisfied now; Acquire is the side effect of a
  // satisfied wait (an auto-reset event resets, a mutex is taken).
  virtual bool IsSignaled(DWORD threadId) const = 0;
  virtual void Acquire(DWORD threadId) { (void)threadId; }
  // A satisfied wait on an abandoned mutex answers WAIT_ABANDONED.
  virtual bool TakeAbandoned() { return false; }
  // An object whose state another process can change: waits look at it
  // again every few milliseconds.
  virtual bool NeedsPolling() const { return false; }
};

std::mutex& WaitLock();
// Wakes every waiting thread to look at its objects again.
void NotifyWaiters();
// Sleeps, with WaitLock() held by `lock`, until the next NotifyWaiters().
void WaitForChange(std::unique_lock<std::mutex>& lock);

// Process-wide names of synchronisation objects. Find gives the live object
// of that name, or null; Add records the object under the name.
std::shared_ptr<KernelObject> FindNamedObject(const std::string& name);
void AddNamedObject(const std::string& name, const std::shared_ptr<KernelObject>& object);

}  // namespace Platform
