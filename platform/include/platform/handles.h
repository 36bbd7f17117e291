// Kernel handles: every HANDLE the platform gives out names a KernelObject in
// one process-wide table, so CloseHandle works on any kind of object.
#pragma once

#include <platform/wintypes.h>

#include <memory>

namespace Platform {

// Base of every object behind a HANDLE (files, find searches, threads,
// events, mutexes, processes, ...). The object lives while a handle or a
// user (a waiting thread) holds it.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// Enters the object into the handle table and returns its new handle
// (never NULL nor INVALID_HANDLE_VALUE; a handle value is never reused).
HANDLE AddHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null for an unknown or closed handle.
std::shared_ptr<KernelObject> GetHandleObject(HANDLE handle);

// The object behind a handle when it is of kind T, else null.
template <class T>
std::shared_ptr<T> GetHandleObjectAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(GetHandleObject(handle));
}

// Removes a handle from the table; false when it was not there. The object
// is destroyed when its last user lets go of it.
bool RemoveHandle(HANDLE handle);

}  // namespace Platform
