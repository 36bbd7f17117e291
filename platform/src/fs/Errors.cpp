// Win32 error codes for failed Linux file operations.
#include <windows.h>

#include <platform/paths.h>

#include <cerrno>

namespace Platform {

// Turns an errno value into a Win32 error code with one stateless switch; values without a case
// become ERROR_INVALID_FUNCTION, and callers that need a finer distinction test errno themselves
// before falling back to this mapping.
unsigned int ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBUSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace Platform
