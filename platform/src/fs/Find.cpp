// FindFirstFileA/FindNextFileA/FindClose: a folder's entries matching a
// pattern with * and ?, "." and ".." first, names compared without regard to
// case.
#include <windows.h>

#include <platform/handles.h>
#include <platform/paths.h>

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Lists a folder in one go and then hands out the results one at a time. FindFirstFileA splits the
// name into folder and pattern, reads the folder, filters with Matches, fills a record per entry
// with Describe, and keeps the sorted list in a FindObject behind a handle. FindNextFileA only
// advances the index in that object, so changes to the folder after the first call do not show up.
// FindClose removes the handle.
class FindObject : public Platform::KernelObject {
 public:
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

int Lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// A star tries the rest of the pattern at each remaining position of the name, the empty end
// included. For "*.txt" and "a.txt" the try at "a.txt" fails and the one at ".txt" succeeds.
// Without a star, both strings must end together.
bool Matches(const char* pattern, const char* name) {
  for (; *pattern; ++pattern, ++name) {
    if (*pattern == '*') {
      while (pattern[1] == '*') ++pattern;
      for (const char* rest = name;; ++rest) {
        if (Matches(pattern + 1, rest)) return true;
        if (!*rest) return false;
      }
    }
    if (!*name || (*pattern != '?' && Lower(*pattern) != Lower(*name))) return false;
  }
  return !*name;
}

FILETIME ToFileTime(const timespec& time) {
  // Counts 100-nanosecond ticks: one second after the start of 1970 is 10000000 +
  // 116444736000000000 = 116444736010000000.
  const ULONGLONG ticks = static_cast<ULONGLONG>(time.tv_sec) * 10000000ULL + time.tv_nsec / 100 +
                          116444736000000000ULL;  // 1601 to 1970
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

WIN32_FIND_DATAA Describe(const std::string& native, const char* name) {
  WIN32_FIND_DATAA data = {};
  struct ::stat info;
  // Fails for a link whose target is gone, for example; the entry is still listed, with zero size
  // and times.
  if ((::stat)(native.c_str(), &info) == 0) {
    data.dwFileAttributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    data.ftCreationTime = ToFileTime(info.st_ctim);
    data.ftLastAccessTime = ToFileTime(info.st_atim);
    data.ftLastWriteTime = ToFileTime(info.st_mtim);
    if (!S_ISDIR(info.st_mode)) {
      data.nFileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(info.st_size) >> 32);
      data.nFileSizeLow = static_cast<DWORD>(info.st_size);
    }
  } else {
    data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  // The record starts zeroed and the last byte is never written, so even a cut name stays
  // terminated.
  std::strncpy(data.cFileName, name, MAX_PATH - 1);
  return data;
}

}  // namespace

extern "C" {

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  const std::string full = lpFileName ? Platform::FullWindowsPath(lpFileName) : std::string();
  if (full.empty() || full.back() == '\\') {
    SetLastError(full.empty() ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const size_t slash = full.rfind('\\');
  // The folder keeps its backslash: "C:\Temp\*.txt" splits into "C:\Temp\" and "*.txt".
  const std::string folder = full.substr(0, slash + 1);
  std::string pattern = full.substr(slash + 1);
  // By Win32 custom "*.*" means every name, but Matches would demand a dot.
  if (pattern == "*.*") pattern = "*";
  const std::string native = Platform::NativePath(folder);
  DIR* dir = native.empty() ? nullptr : opendir(native.c_str());
  if (!dir) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Keeps the joined path from starting with two slashes when the folder is the Linux root.
  const std::string base = native == "/" ? std::string() : native;
  auto search = std::make_shared<FindObject>();
  std::vector<WIN32_FIND_DATAA> named;
  while (const dirent* entry = readdir(dir)) {
    if (!Matches(pattern.c_str(), entry->d_name)) continue;
    const bool dotEntry = std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
    // Only a root such as "C:\" is 3 characters long.
    if (dotEntry && folder.size() == 3) continue;  // a drive's root has neither
    (dotEntry ? search->entries : named).push_back(Describe(base + "/" + entry->d_name, entry->d_name));
  }
  closedir(dir);
  std::sort(search->entries.begin(), search->entries.end(), [](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
    return std::strlen(a.cFileName) < std::strlen(b.cFileName);  // "." before ".."
  });
  // readdir gives no particular order, so sorting makes the listing predictable.
  std::sort(named.begin(), named.end(), [](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
    return strcasecmp(a.cFileName, b.cFileName) < 0;
  });
  search->entries.insert(search->entries.end(), named.begin(), named.end());
  if (search->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *lpFindFileData = search->entries[search->next++];
  return Platform::AddHandle(search);
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  std::shared_ptr<FindObject> search = Platform::GetHandleObjectAs<FindObject>(hFindFile);
  if (!search) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (search->next >= search->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lpFindFileData = search->entries[search->next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  // Checks the kind of object first, so that a file handle passed by mistake is not closed.
  if (!Platform::GetHandleObjectAs<FindObject>(hFindFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return Platform::RemoveHandle(hFindFile);
}

}  // extern "C"
