// The C runtime as the system relies on it: MSVC's _vsnprintf results and
// "%p" form, and file functions that take Windows paths. Included by
// windows.h after the standard headers it wraps. rand and srand are MSVC's
// generator (state x 214013 + 2531011, bits 16-30, per thread, seed 1): the
// platform library defines them in place of the C library's.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/types.h>

#include <platform/wintypes.h>

extern "C" {
// MSVC's formatting: -1 and no terminator when the output exceeds count;
// "%p" prints 16 upper-case hex digits; "%ld" takes a 32-bit LONG, so these
// carry no printf format check.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
int _snprintf(char* buffer, size_t count, const char* format, ...);
int _vscprintf(const char* format, va_list args);
int sprintf_s(char* buffer, size_t size, const char* format, ...);
int vsprintf_s(char* buffer, size_t size, const char* format, va_list args);
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t n);
char* _strlwr(char* s);
char* _strupr(char* s);
char* _itoa(int value, char* buffer, int radix);
long long _atoi64(const char* s);

struct _stat64 {
  unsigned int st_dev;
  unsigned short st_ino;
  unsigned short st_mode;
  short st_nlink;
  short st_uid;
  short st_gid;
  unsigned int st_rdev;
  long long st_size;
  // st_atime, st_mtime and st_ctime read the seconds of these (the C
  // library's own macros).
  struct timespec st_atim;
  struct timespec st_mtim;
  struct timespec st_ctim;
};
int _stat64(const char* path, struct _stat64* buffer);
#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC 0x0040

// File functions over Windows paths (drive letters, backslashes, names
// matched without regard to case).
FILE* Platform_fopen(const char* path, const char* mode);
int Platform_stat(const char* path, struct stat* buffer);
int Platform_remove(const char* path);
int Platform_rename(const char* from, const char* to);
int _mkdir(const char* path);
int _access(const char* path, int mode);

// A thread of the runtime: a thread handle (closed with CloseHandle) as an
// integer, 0 on failure (errno set). initflag takes CREATE_SUSPENDED.
uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(WINAPI* start_address)(void*), void* arglist,
                         unsigned initflag, unsigned* thrdaddr);
}

#define fopen(path, mode) Platform_fopen(path, mode)
#define stat(path, buffer) Platform_stat(path, buffer)
// remove(path) and rename(from, to) take Windows paths; calls with other
// argument counts (std::remove of <algorithm>) are left alone.
#define PLATFORM_PICK3_(a, b, c, name, ...) name
#define remove(...) PLATFORM_PICK3_(__VA_ARGS__, remove, remove, Platform_remove, ~)(__VA_ARGS__)
#define rename(...) PLATFORM_PICK3_(__VA_ARGS__, rename, Platform_rename, rename, ~)(__VA_ARGS__)

// The same calls qualified with std:: or std::filesystem:: reach the same
// functions: the C ones take Windows paths, the filesystem ones keep theirs.
namespace std {
using ::Platform_fopen;
using ::Platform_remove;
using ::Platform_rename;
namespace filesystem {
inline bool Platform_remove(const path& target) { return (remove)(target); }
inline void Platform_rename(const path& from, const path& to) { (rename)(from, to); }
}  // namespace filesystem
}  // namespace std

#define _stricmp _stricmp
#define stricmp _stricmp
#define _vsnprintf_s(b, s, c, f, a) _vsnprintf(b, (c) < (s) ? (c) : (s), f, a)
