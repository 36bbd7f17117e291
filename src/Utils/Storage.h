// Named asset access: folders on disk, the executable's own resources and an
// ordered list of both (the main storage).
#pragma once

#include <windows.h>

#include <list>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "StartupGlobals.h"

// The folder of the running executable, ending in "\" (empty when unknown).
// Files the program looks for beside itself are looked for here, never in
// the working folder.
std::string GetProgramFolder();
// A relative name taken from the program's folder; an absolute one (with a
// drive, or from the root) as it is.
std::string GetProgramFolderPath(const std::string& name);

namespace Storage {

// The pattern of Find (ECMAScript, any case; matched against whole names);
// false when the pattern does not compile.
bool MakeNamePattern(const char* pattern, std::regex& expression);

// An opened file. Reads, seeks and mappings never reach past GetSize.
class IStorageFile {
public:
  virtual unsigned int GetSize() = 0;
  // Copies up to count bytes from the current position, advances by the
  // number copied and returns it (fewer than count at the end of the file).
  virtual unsigned int Read(void* buffer, unsigned int count) = 0;
  virtual unsigned int Tell() = 0;
  // Positions beyond the end are moved to the end.
  virtual void Seek(unsigned int position) = 0;
  // count bytes from the current position, valid until the next Map, Unmap or
  // close; the position does not move. Null when count passes the end.
  virtual const void* Map(unsigned int count) = 0;
  virtual void Unmap() = 0;
  virtual ~IStorageFile() {}
};

class IStorage {
public:
  virtual IStorageFile* Open(const char* name) = 0;
  virtual void Close(IStorageFile* file) = 0;
  // Appends the names matching the pattern (ECMAScript, whole name, any case).
  virtual bool Find(const char* pattern, std::vector<std::string>* list) = 0;
  // Seconds since 1970; 0 when unknown.
  virtual long long GetModificationTime(const char* name) { (void)name; return 0; }
  virtual ~IStorage() {}
};

class CDiskFile : public IStorageFile {
public:
  explicit CDiskFile(FILE* stream);
  ~CDiskFile() override;
  unsigned int GetSize() override;
  unsigned int Read(void* buffer, unsigned int count) override;
  unsigned int Tell() override;
  void Seek(unsigned int position) override;
  const void* Map(unsigned int count) override;
  void Unmap() override;

private:
  FILE* m_pStream;
  unsigned char* m_pMapping;
};

class CDiskStorage : public IStorage {
public:
  // An empty path leaves the storage without a root; a relative path is taken
  // from the program's own folder. The root always ends in one backslash.
  void SetRoot(const char* path);
  const std::string& GetRoot() const { return m_Root; }

  // Names that would leave the root (absolute, with a drive, with "..") are
  // refused.
  IStorageFile* Open(const char* name) override;
  void Close(IStorageFile* file) override;
  bool Find(const char* pattern, std::vector<std::string>* list) override;
  long long GetModificationTime(const char* name) override;

private:
  bool MakePath(const char* name, std::string& path) const;

  std::string m_Root;
};

class CResourceFile : public IStorageFile {
public:
  CResourceFile(const unsigned char* data, unsigned int size, HGLOBAL resource);
  ~CResourceFile() override;
  unsigned int GetSize() override;
  unsigned int Read(void* buffer, unsigned int count) override;
  unsigned int Tell() override;
  void Seek(unsigned int position) override;
  const void* Map(unsigned int count) override;
  void Unmap() override;

private:
  const unsigned char* m_pData;
  unsigned int m_Position;
  unsigned int m_Size;
  HGLOBAL m_hResource;
};

// Data resources (RT_RCDATA) of a module, the executable when none.
class CResourceStorage : public IStorage {
public:
  explicit CResourceStorage(HMODULE module = NULL);
  IStorageFile* Open(const char* name) override;
  void Close(IStorageFile* file) override;
  // Lists the names of every resource type; integer ids as decimal text.
  bool Find(const char* pattern, std::vector<std::string>* list) override;

private:
  static BOOL CALLBACK AddType(HMODULE module, LPSTR type, LONG_PTR param);
  static BOOL CALLBACK AddName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param);

  HMODULE m_hModule;
  std::vector<std::string> m_Names;
};

// Searches its storages in order; hands each file back to the storage that
// opened it.
class CMetaStorage : public IStorage {
public:
  IStorageFile* Open(const char* name) override;
  void Close(IStorageFile* file) override;
  bool Find(const char* pattern, std::vector<std::string>* list) override;
  long long GetModificationTime(const char* name) override;

  void AddStorage(IStorage* storage, bool atFront);
  // Closes the files the storage still has open, then drops it from the list.
  void RemoveStorage(IStorage* storage);

private:
  std::list<IStorage*> m_Storages;
  std::map<IStorageFile*, IStorage*> m_Owners;
};

// Starts with the executable's resources only.
class CMainStorage : public CMetaStorage {
public:
  CMainStorage();

private:
  CResourceStorage m_Resources;
};

// The process-wide main storage, created on first use; the pointer is a
// start-up row, so the storage is deleted with the rows at exit.
CMainStorage* GetMainStorage();
extern Startup::Global<std::unique_ptr<CMainStorage>> g_pMainStorage;

}  // namespace Storage
