// The process-wide handle table and CloseHandle.
#include <windows.h>

#include <platform/handles.h>

#include <mutex>
#include <unordered_map>

namespace Platform {
namespace {

// Each entry owns one reference to its object. Several handles may lead to the same object, and
// closing one of them leaves the others working.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<ULONG_PTR, std::shared_ptr<KernelObject>> objects;
  ULONG_PTR next = 0x100;  // multiples of four, as Windows hands them out
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives static destruction
  return *table;
}

}  // namespace

// Gives the object a new entry even when it already has a handle, so each returned handle needs
// its own CloseHandle. Values run 0x100, 0x104, 0x108 and are not reused after a close, so a stale
// handle does not start to mean a newer object.
HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const ULONG_PTR value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// Returns a counted reference taken under the lock, so the object outlives a CloseHandle on
// another thread for as long as the caller keeps it. An unknown handle gives null.
std::shared_ptr<KernelObject> GetHandleObject(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.objects.find(reinterpret_cast<ULONG_PTR>(handle));
  return found == table.objects.end() ? nullptr : found->second;
}

bool RemoveHandle(HANDLE handle) {
  // Declared before the guard and therefore destroyed after it. An object's destructor may take
  // file locks, and that should not happen while the whole table is locked.
  std::shared_ptr<KernelObject> object;  // released outside the lock
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.objects.find(reinterpret_cast<ULONG_PTR>(handle));
  if (found == table.objects.end()) return false;
  object = std::move(found->second);
  table.objects.erase(found);
  return true;
}

}  // namespace Platform

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (!Platform::RemoveHandle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
