/*
 * Finds named assets and hands them out as open files. GetMainStorage returns a list of storages;
 * its Open asks each in turn until one returns a file and remembers which, so that Close can hand
 * the file back. Disk files read through a C stream and copy their data for Map, while resource
 * files point straight into the loaded module. A file must be closed through the storage that
 * opened it, and a storage must leave the list before it is destroyed.
 */
#include "Storage.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>

std::string GetProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A length equal to the buffer size means the path was cut short, so it counts as unknown
  // instead of yielding a wrong folder.
  if (length == 0 || length >= MAX_PATH) return std::string();
  const std::string program(path, length);
  const size_t slash = program.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

std::string GetProgramFolderPath(const std::string& name) {
  const bool absolute = (!name.empty() && (name[0] == '\\' || name[0] == '/')) ||
                        (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':');
  return absolute ? name : GetProgramFolder() + name;
}

namespace Storage {

bool MakeNamePattern(const char* pattern, std::regex& expression) {
  if (!pattern) return false;
  try {
    // A malformed pattern makes assign throw; turning that into false lets the Find methods test a
    // plain result.
    expression.assign(pattern, std::regex::ECMAScript | std::regex::icase);
  } catch (const std::regex_error&) {
    return false;
  }
  return true;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrive(const std::string& path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// A name stays below the root: not absolute, no drive or stream colon, and no
// part made only of dots beyond ".".
bool StaysBelowRoot(const char* name) {
  if (!name || IsSeparator(name[0]) || std::strchr(name, ':')) return false;
  const char* part = name;
  for (const char* p = name;; ++p) {
    // Each part is checked when its separator or the closing null is reached. In "a/../b" the
    // second part is two characters, all dots, so the name is refused; "a/./b" and "a/.b" pass,
    // and "..." is refused as well.
    if (*p == '\0' || IsSeparator(*p)) {
      const size_t length = p - part;
      if (length >= 2 && std::all_of(part, p, [](char c) { return c == '.'; })) return false;
      if (*p == '\0') return true;
      part = p + 1;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// CDiskFile

CDiskFile::CDiskFile(FILE* stream) : m_pStream(stream), m_pMapping(nullptr) {}

CDiskFile::~CDiskFile() {
  // The file owns the stream from construction on, so it must be given an open one that nobody
  // else closes.
  fclose(m_pStream);
  delete[] m_pMapping;
}

unsigned int CDiskFile::GetSize() {
  const long position = ftell(m_pStream);
  fseek(m_pStream, 0, SEEK_END);
  const long size = ftell(m_pStream);
  // Put the position back: Read, Seek and Map call this in the middle of their own work on the
  // stream.
  fseek(m_pStream, position, SEEK_SET);
  return size < 0 ? 0 : static_cast<unsigned int>(std::min<long>(size, 0xFFFFFFFFL));
}

unsigned int CDiskFile::Read(void* buffer, unsigned int count) {
  const unsigned int left = GetSize() - Tell();
  return static_cast<unsigned int>(fread(buffer, 1, std::min(count, left), m_pStream));
}

unsigned int CDiskFile::Tell() {
  const long position = ftell(m_pStream);
  return position < 0 ? 0 : static_cast<unsigned int>(position);
}

void CDiskFile::Seek(unsigned int position) {
  fseek(m_pStream, static_cast<long>(std::min(position, GetSize())), SEEK_SET);
}

const void* CDiskFile::Map(unsigned int count) {
  Unmap();
  const unsigned int position = Tell();
  if (count > GetSize() - position) return nullptr;
  // The mapping is a heap copy owned by this object. At least one byte is allocated, so a count of
  // 0 also returns a non-null pointer.
  m_pMapping = new unsigned char[count ? count : 1];
  const size_t read = fread(m_pMapping, 1, count, m_pStream);
  // Return to the start before checking the result, so the position stays put even when the read
  // came up short.
  fseek(m_pStream, static_cast<long>(position), SEEK_SET);
  if (read != count) {
    Unmap();
    return nullptr;
  }
  return m_pMapping;
}

void CDiskFile::Unmap() {
  delete[] m_pMapping;
  m_pMapping = nullptr;
}

// ---------------------------------------------------------------------------
// CDiskStorage

void CDiskStorage::SetRoot(const char* path) {
  m_Root = path ? path : "";
  if (m_Root.empty()) return;
  const bool relative = !HasDrive(m_Root) && !IsSeparator(m_Root[0]);
  // With the program in C:\Game\, "data" becomes C:\Game\data and "\data" becomes C:\data. A path
  // starting with two separators is a network path and is left alone.
  const bool driveRoot = IsSeparator(m_Root[0]) && !(m_Root.size() > 1 && IsSeparator(m_Root[1]));
  if (relative || driveRoot) {
    // Taken from the program's folder (or its drive), never the working folder.
    const std::string folder = ::GetProgramFolder();
    // Without a drive letter, as when the folder is unknown or on a network path, there is nothing
    // to build on. The root stays empty, and Open and Find then fail.
    if (!HasDrive(folder)) {
      m_Root.clear();
      return;
    }
    m_Root = relative ? folder + m_Root : folder.substr(0, 2) + m_Root;
  }
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(m_Root.c_str(), MAX_PATH, full, nullptr);
  // The full path has its "." and ".." parts resolved and forward slashes turned into backslashes,
  // so the check below needs to look for one kind only. If the call fails or the buffer is too
  // small, the unresolved text is kept.
  if (length > 0 && length < MAX_PATH) m_Root.assign(full, length);
  if (m_Root.back() != '\\') m_Root += '\\';
}

bool CDiskStorage::MakePath(const char* name, std::string& path) const {
  // Open and GetModificationTime both get their paths here, so a refused name or a missing root
  // gives null from one and 0 from the other.
  if (m_Root.empty() || !StaysBelowRoot(name)) return false;
  path = m_Root + name;
  return true;
}

IStorageFile* CDiskStorage::Open(const char* name) {
  std::string path;
  if (!MakePath(name, path)) return nullptr;
  FILE* stream = fopen(path.c_str(), "rb");
  if (!stream) return nullptr;
  return new CDiskFile(stream);
}

void CDiskStorage::Close(IStorageFile* file) { delete file; }

bool CDiskStorage::Find(const char* pattern, std::vector<std::string>* list) {
  if (m_Root.empty()) return false;
  WIN32_FIND_DATAA data;
  // Lists the root folder itself without entering subfolders; folder names are matched like file
  // names. The result tells whether the folder could be listed, not whether a name matched.
  HANDLE find = FindFirstFileA((m_Root + "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  std::regex expression;
  if (list && MakeNamePattern(pattern, expression)) {
    do {
      if (std::regex_match(data.cFileName, expression)) list->push_back(data.cFileName);
    } while (FindNextFileA(find, &data));
  }
  FindClose(find);
  return true;
}

long long CDiskStorage::GetModificationTime(const char* name) {
  std::string path;
  if (!MakePath(name, path)) return 0;
  struct _stat64 status;
  if (_stat64(path.c_str(), &status) != 0) return 0;
  return status.st_mtime;
}

// ---------------------------------------------------------------------------
// CResourceFile

CResourceFile::CResourceFile(const unsigned char* data, unsigned int size, HGLOBAL resource)
    : m_pData(data), m_Position(0), m_Size(size), m_hResource(resource) {}

CResourceFile::~CResourceFile() { FreeResource(m_hResource); }

unsigned int CResourceFile::GetSize() { return m_Size; }

unsigned int CResourceFile::Read(void* buffer, unsigned int count) {
  // Read and Seek keep m_Position at or below m_Size, so the subtraction cannot wrap. With size 10
  // and position 8, a request for 4 bytes copies 2.
  count = std::min(count, m_Size - m_Position);
  if (count) std::memcpy(buffer, m_pData + m_Position, count);
  m_Position += count;
  return count;
}

unsigned int CResourceFile::Tell() { return m_Position; }

void CResourceFile::Seek(unsigned int position) { m_Position = std::min(position, m_Size); }

const void* CResourceFile::Map(unsigned int count) {
  // Comparing with the bytes left, rather than adding count to the position, avoids overflow for a
  // large count.
  if (count > m_Size - m_Position) return nullptr;
  // Points into the module's own memory, so nothing is copied and Unmap has nothing to release.
  return m_pData + m_Position;
}

void CResourceFile::Unmap() {}

// ---------------------------------------------------------------------------
// CResourceStorage

CResourceStorage::CResourceStorage(HMODULE module) : m_hModule(module) {}

IStorageFile* CResourceStorage::Open(const char* name) {
  if (!name) return nullptr;
  HRSRC info = FindResourceA(m_hModule, name, RT_RCDATA);
  if (!info) return nullptr;
  HGLOBAL resource = LoadResource(m_hModule, info);
  const void* data = LockResource(resource);
  if (!data) {
    FreeResource(resource);
    return nullptr;
  }
  return new CResourceFile(static_cast<const unsigned char*>(data), SizeofResource(m_hModule, info), resource);
}

void CResourceStorage::Close(IStorageFile* file) { delete file; }

BOOL CALLBACK CResourceStorage::AddType(HMODULE module, LPSTR type, LONG_PTR param) {
  // param carries the address of the name list through to AddName. Both callbacks return TRUE to
  // keep the enumeration going.
  EnumResourceNamesA(module, type, &CResourceStorage::AddName, param);
  return TRUE;
}

BOOL CALLBACK CResourceStorage::AddName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  auto* names = reinterpret_cast<std::vector<std::string>*>(param);
  // For an integer id the pointer holds the number itself and must not be read as text; id 101 is
  // stored as "101".
  if (IS_INTRESOURCE(name))
    names->push_back(std::to_string(reinterpret_cast<ULONG_PTR>(name)));
  else
    names->push_back(name);
  return TRUE;
}

bool CResourceStorage::Find(const char* pattern, std::vector<std::string>* list) {
  // The names are gathered on the first search and reused, since walking every resource type again
  // would give the same list.
  if (m_Names.empty())
    EnumResourceTypesA(m_hModule, &CResourceStorage::AddType, reinterpret_cast<LONG_PTR>(&m_Names));
  std::regex expression;
  if (!MakeNamePattern(pattern, expression)) return false;
  bool found = false;
  for (const std::string& name : m_Names) {
    if (!std::regex_match(name, expression)) continue;
    // Without a list the call is a plain existence test, so the first match settles it.
    if (!list) return true;
    list->push_back(name);
    found = true;
  }
  return found;
}

// ---------------------------------------------------------------------------
// CMetaStorage

IStorageFile* CMetaStorage::Open(const char* name) {
  for (IStorage* storage : m_Storages) {
    if (IStorageFile* file = storage->Open(name)) {
      // Record the owner now: storages may create and release their files differently, and the
      // pointer alone does not tell where it came from.
      m_Owners[file] = storage;
      return file;
    }
  }
  return nullptr;
}

void CMetaStorage::Close(IStorageFile* file) {
  auto owner = m_Owners.find(file);
  // A file not opened here, already closed, or null has no entry and is ignored.
  if (owner == m_Owners.end()) return;
  owner->second->Close(file);
  m_Owners.erase(owner);
}

bool CMetaStorage::Find(const char* pattern, std::vector<std::string>* list) {
  bool found = false;
  for (IStorage* storage : m_Storages) {
    if (storage->Find(pattern, list)) found = true;
  }
  return found;
}

long long CMetaStorage::GetModificationTime(const char* name) {
  for (IStorage* storage : m_Storages) {
    // Zero means unknown, so the search goes on to the next storage. Resource storages always
    // answer 0 through the base class.
    if (const long long time = storage->GetModificationTime(name)) return time;
  }
  return 0;
}

void CMetaStorage::AddStorage(IStorage* storage, bool atFront) {
  // The list borrows the pointer and never deletes it. Adding at the front makes a storage win
  // over those already listed when names clash.
  if (!storage) return;
  if (atFront)
    m_Storages.push_front(storage);
  else
    m_Storages.push_back(storage);
}

void CMetaStorage::RemoveStorage(IStorage* storage) {
  for (auto owner = m_Owners.begin(); owner != m_Owners.end();) {
    if (owner->second == storage) {
      storage->Close(owner->first);
      // Erasing invalidates the current iterator, so the loop continues from the one erase
      // returns.
      owner = m_Owners.erase(owner);
    } else {
      ++owner;
    }
  }
  m_Storages.remove_if([storage](IStorage* listed) { return listed == storage; });
}

// ---------------------------------------------------------------------------
// CMainStorage

CMainStorage::CMainStorage() { AddStorage(&m_Resources, false); }

Startup::Global<std::unique_ptr<CMainStorage>> g_pMainStorage;

CMainStorage* GetMainStorage() {
  std::unique_ptr<CMainStorage>& storage = *g_pMainStorage;
  // The holder starts with an empty pointer, and the first call fills it; constructing the main
  // storage puts its own resource storage on the list.
  if (!storage) storage.reset(new CMainStorage);
  return storage.get();
}

}  // namespace Storage
