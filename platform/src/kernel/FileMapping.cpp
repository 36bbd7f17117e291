// Named shared memory: a file in the machine root's "Objects" folder mapped
// by every process that opens the name; it lives while a process holds it.
#include <windows.h>

#include <platform/handles.h>
#include <platform/waitable.h>

#include "kernel/SharedObjects.h"

#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using Platform::SharedObjectFile;

// One process's hold on a named mapping: the open data file, the size views take by default, and
// the machine-wide name. Handles and mapped views share it through shared_ptr, so it goes away
// once the last of them does.
class MappingObject : public Platform::KernelObject {
 public:
  MappingObject(std::unique_ptr<SharedObjectFile> shared, int fd, size_t size)
      : shared_(std::move(shared)), fd_(fd), size_(size) {}
  // The body runs before the members are destroyed, so the data file is closed first and the name
  // is given up last.
  ~MappingObject() override {
    if (fd_ >= 0) close(fd_);
  }
  int Fd() const { return fd_; }
  size_t Size() const { return size_; }

 private:
  std::unique_ptr<SharedObjectFile> shared_;  // keeps the name alive
  int fd_;
  size_t size_;
};

// The views this process has mapped, keyed by start address. munmap needs a length but
// UnmapViewOfFile gets only an address, so the length is kept here. The shared_ptr keeps the
// mapping, and with it the name, alive after its handle is closed.
struct Views {
  std::mutex lock;
  std::map<const void*, std::pair<size_t, std::shared_ptr<MappingObject>>> bySize;
};

Views& MappedViews() {
  static Views* views = new Views;
  return *views;
}

// Opens the data file and makes it at least `size` bytes long; 0 means take the file as it stands.
// The file is grown but never shrunk: asking for 4096 on an empty file extends it with zeros to
// 4096, while asking for 4096 on one of 8192 leaves the file alone and records 4096.
std::shared_ptr<MappingObject> Build(std::unique_ptr<SharedObjectFile> shared, size_t size) {
  const int fd = open(shared->DataPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  const off_t current = lseek(fd, 0, SEEK_END);
  if (size == 0) size = static_cast<size_t>(current);
  if (current < static_cast<off_t>(size) && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // No MappingObject owns the descriptor yet, so it has to be closed by hand here.
    close(fd);
    return nullptr;
  }
  return std::make_shared<MappingObject>(std::move(shared), fd, size);
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileMappingA(HANDLE hFile, struct _SECURITY_ATTRIBUTES*, DWORD, DWORD dwMaximumSizeHigh,
                                 DWORD dwMaximumSizeLow, LPCSTR lpName) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 0 give 0x100000000, which is 4 GiB.
  const size_t size = (static_cast<size_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if (hFile != INVALID_HANDLE_VALUE || size == 0 || !lpName || !*lpName) {
    // Only named memory of the paging file is provided.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Held from the lookup to AddNamedObject, so two threads creating the same name end up with one
  // object.
  static std::mutex createLock;
  std::lock_guard<std::mutex> guard(createLock);
  // The prefix applies only to this process's name table. The machine-wide file uses the bare
  // name, so a name another process holds as an event or mutex comes back as WrongKind.
  const std::string name = std::string("mapping:") + lpName;
  if (auto existing = std::dynamic_pointer_cast<MappingObject>(Platform::FindNamedObject(name))) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return Platform::AddHandle(existing);
  }
  SharedObjectFile::OpenResult result;
  auto shared = SharedObjectFile::Open(lpName, SharedObjectFile::Mapping, true, false, false, result);
  if (!shared) {
    SetLastError(result == SharedObjectFile::OpenResult::WrongKind ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto mapping = Build(std::move(shared), size);
  if (!mapping) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Platform::AddNamedObject(name, mapping);
  // The handle is valid in both cases; the last error is how a caller learns whether the memory is
  // new or already in use by another process.
  SetLastError(result == SharedObjectFile::OpenResult::Created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return Platform::AddHandle(mapping);
}

HANDLE WINAPI OpenFileMappingA(DWORD, BOOL, LPCSTR lpName) {
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string name = std::string("mapping:") + lpName;
  if (auto existing = std::dynamic_pointer_cast<MappingObject>(Platform::FindNamedObject(name))) {
    return Platform::AddHandle(existing);
  }
  SharedObjectFile::OpenResult result;
  auto shared = SharedObjectFile::Open(lpName, SharedObjectFile::Mapping, false, false, false, result);
  if (!shared) {
    SetLastError(result == SharedObjectFile::OpenResult::WrongKind ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // An opener names no size, so 0 makes Build take the current length of the data file.
  auto mapping = Build(std::move(shared), 0);
  if (!mapping) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  Platform::AddNamedObject(name, mapping);
  return Platform::AddHandle(mapping);
}

LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD, DWORD, SIZE_T dwNumberOfBytesToMap) {
  auto mapping = Platform::GetHandleObjectAs<MappingObject>(hFileMappingObject);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const size_t size = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : mapping->Size();
  // Any access without the write bit gives a read-only view, and a store through it faults.
  const int protection = (dwDesiredAccess & FILE_MAP_WRITE) ? PROT_READ | PROT_WRITE : PROT_READ;
  void* view = mmap(nullptr, size, protection, MAP_SHARED, mapping->Fd(), 0);
  if (view == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Views& views = MappedViews();
  std::lock_guard<std::mutex> guard(views.lock);
  // Recorded under the address handed out, which is the only key UnmapViewOfFile accepts; an
  // address inside the view is not found.
  views.bySize[view] = {size, mapping};
  return view;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  Views& views = MappedViews();
  std::lock_guard<std::mutex> guard(views.lock);
  auto found = views.bySize.find(lpBaseAddress);
  if (found == views.bySize.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The length is read from the entry before it is erased. Erasing may drop the last reference to
  // the mapping, which then closes its file and releases the name.
  munmap(const_cast<void*>(lpBaseAddress), found->second.first);
  views.bySize.erase(found);
  return TRUE;
}

}  // extern "C"
