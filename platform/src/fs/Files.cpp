// File handles: CreateFileA, ReadFile, WriteFile, GetFileSize,
// SetFilePointer, and the file operations by name.
#include <windows.h>

#include <platform/handles.h>
#include <platform/paths.h>

#include "power/PowerInternal.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Implements Win32 file calls on top of Linux descriptors. CreateFileA maps the name to a Linux
// path, opens it and stores the descriptor in a FileObject behind a handle; the handle calls get
// it back through File, which sets the last error when the handle is of another kind. The
// descriptor closes when the last shared pointer to its FileObject goes, so a call in progress
// keeps it open. The calls by name go through MapExisting first and mostly report failures through
// SetErrorFromErrno, which relies on errno still being that of the failed call.
class FileObject : public Platform::KernelObject {
 public:
  explicit FileObject(int fd) : fd(fd) {}
  ~FileObject() override { close(fd); }
  const int fd;
};

bool Exists(const std::string& native, struct ::stat* info = nullptr) {
  struct ::stat local;
  return (::stat)(native.c_str(), info ? info : &local) == 0;
}

// A path with no parent part is relative to the current folder, which counts as existing.
bool ParentExists(const std::string& native) {
  struct ::stat info;
  const std::string parent = std::filesystem::path(native).parent_path().string();
  return parent.empty() || ((::stat)(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

// The Linux path of a name given to an entry point, with the last error set
// when the name cannot be mapped or its folder is missing.
bool MapExisting(LPCSTR name, std::string& native) {
  native = name ? Platform::NativePath(name) : std::string();
  if (native.empty()) {
    // A null or empty name is an invalid name; a name that has text but no mapping is a path that
    // was not found.
    SetLastError(name && *name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

void SetErrorFromErrno(const std::string& native) {
  // Saved first, because the stat inside ParentExists can overwrite errno. ENOENT alone does not
  // say whether the file or its folder is missing, and Win32 has a separate code for each.
  const int error = errno;
  SetLastError(error == ENOENT && !ParentExists(native) ? ERROR_PATH_NOT_FOUND : Platform::ErrorFromErrno(error));
}

std::shared_ptr<FileObject> File(HANDLE handle) {
  std::shared_ptr<FileObject> file = Platform::GetHandleObjectAs<FileObject>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD, HANDLE) {
  // Tested before the mapping, as a display device is not a file in the folder tree.
  if (Platform::IsDisplayDevicePath(lpFileName)) return Platform::OpenDisplayDevice();
  std::string native;
  if (!MapExisting(lpFileName, native)) return INVALID_HANDLE_VALUE;
  const bool read = dwDesiredAccess & (GENERIC_READ | GENERIC_ALL);
  const bool write = dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL);
  // With neither read nor write access asked for, the file is opened read-only.
  int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  struct ::stat info;
  // Has to be known before open, which may create the file; it decides the ERROR_ALREADY_EXISTS
  // report at the end.
  const bool existed = Exists(native, &info);
  // Linux would let a folder be opened read-only, so folders are turned away here.
  if (existed && S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  switch (dwCreationDisposition) {
    case CREATE_NEW:
      // O_EXCL makes open itself fail if the file exists, so this does not depend on the earlier
      // check.
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  const int fd = open(native.c_str(), flags, 0666);
  if (fd < 0) {
    SetErrorFromErrno(native);
    return INVALID_HANDLE_VALUE;
  }
  const bool reportExisting =
      existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  // The last error is set on success too: callers of CREATE_ALWAYS and OPEN_ALWAYS read it to
  // learn whether the file was already there.
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return Platform::AddHandle(std::make_shared<FileObject>(fd));
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  std::shared_ptr<FileObject> file = File(hFile);
  if (!file) return FALSE;
  DWORD done = 0;
  // One read may deliver less than asked, so the loop goes on until the request is filled or the
  // file ends. A signal that interrupts the call only causes a retry.
  while (done < nNumberOfBytesToRead) {
    const ssize_t count = read(file->fd, static_cast<char*>(lpBuffer) + done, nNumberOfBytesToRead - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // The handle was found, so EBADF here means that the descriptor was not opened for reading.
      SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : Platform::ErrorFromErrno(errno));
      return FALSE;
    }
    // End of file is a success with a smaller count; at the very end the caller sees TRUE and 0
    // bytes.
    if (count == 0) break;
    done += static_cast<DWORD>(count);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  std::shared_ptr<FileObject> file = File(hFile);
  if (!file) return FALSE;
  DWORD done = 0;
  while (done < nNumberOfBytesToWrite) {
    const ssize_t count =
        write(file->fd, static_cast<const char*>(lpBuffer) + done, nNumberOfBytesToWrite - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : Platform::ErrorFromErrno(errno));
      // Reports the bytes written before the failure, since they are already in the file.
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      return FALSE;
    }
    done += static_cast<DWORD>(count);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  std::shared_ptr<FileObject> file = File(hFile);
  struct ::stat info;
  if (!file || fstat(file->fd, &info) != 0) return INVALID_FILE_SIZE;
  const ULONGLONG size = static_cast<ULONGLONG>(info.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  // A low half of 0xFFFFFFFF equals INVALID_FILE_SIZE, so callers need a cleared last error to
  // tell a real size from a failure. For 5 GiB the halves are 1 and 0x40000000.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

// Joins the two halves into one signed distance: high -1 with low -10 gives -10, while high 0 with
// low -10 gives 4294967286. The new position goes back split the same way.
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  std::shared_ptr<FileObject> file = File(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  // With a high part the distance is 64-bit; without, a signed 32-bit one.
  const LONGLONG distance = lpDistanceToMoveHigh ? static_cast<LONGLONG>((static_cast<ULONGLONG>(
                                                       static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                                   static_cast<DWORD>(lDistanceToMove))
                                                 : lDistanceToMove;
  const int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  // Rejects unknown move methods, which the line above has treated as SEEK_END, before anything is
  // moved.
  if (dwMoveMethod > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  const off_t position = lseek(file->fd, distance, whence);
  if (position < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<ULONGLONG>(position) >> 32);
  // As with GetFileSize, a valid low half may equal the failure value, and the cleared last error
  // settles it.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  std::shared_ptr<FileObject> file = File(hFile);
  if (!file) return FALSE;
  // A zero move from the current position just reads it. The file is then cut there, or extended
  // with zeros if the position lies past the end.
  const off_t position = lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd, position) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  std::shared_ptr<FileObject> file = File(hFile);
  return file && fsync(file->fd) == 0;
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  std::string native;
  if (!MapExisting(lpFileName, native)) return INVALID_FILE_ATTRIBUTES;
  struct ::stat info;
  if (!Exists(native, &info)) {
    SetErrorFromErrno(native);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // Read-only is not stored anywhere; it reflects whether this process may write to the path.
  if (access(native.c_str(), W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  std::string native;
  if (!MapExisting(lpFileName, native)) return FALSE;
  struct ::stat info;
  // Gives folders the same error on any file system, without relying on the errno of unlink.
  if (Exists(native, &info) && S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(native.c_str()) != 0) {
    SetErrorFromErrno(native);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  std::string from, to;
  if (!MapExisting(lpExistingFileName, from) || !MapExisting(lpNewFileName, to)) return FALSE;
  struct ::stat info;
  if (!Exists(from, &info)) {
    SetErrorFromErrno(from);
    return FALSE;
  }
  if (S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (Exists(to) && bFailIfExists) {
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  // Checked ahead of the copy, whose ENOENT would come out as ERROR_FILE_NOT_FOUND.
  if (!ParentExists(to)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::error_code error;
  // Overwriting is fine here, as bFailIfExists has been dealt with above. The overload with an
  // error code reports file errors without throwing through the C interface.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    SetLastError(Platform::ErrorFromErrno(error.value()));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  std::string from, to;
  if (!MapExisting(lpExistingFileName, from) || !MapExisting(lpNewFileName, to)) return FALSE;
  struct ::stat info;
  if (!Exists(from, &info)) {
    SetErrorFromErrno(from);
    return FALSE;
  }
  // A different spelling of the same name is a rename in place.
  if (Exists(to) && from != to) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // On Linux, rename silently replaces an existing file, which is why the target is checked first.
  if ((::rename)(from.c_str(), to.c_str()) != 0) {
    // The source was found above, so the target's folder is the one to examine when the error is
    // ENOENT.
    SetErrorFromErrno(to);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
