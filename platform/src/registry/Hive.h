// Registry hives: one file per root key in the machine root's "Registry"
// folder. Readers take a whole file (replaced by rename, so never torn);
// writers change it under an exclusive file lock and replace it atomically.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
namespace Registry {

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;  // the exact bytes stored
};

struct Key {
  std::string name;
  // Change stamps (100-ns units since 1601, strictly increasing per hive):
  // the last change of a value, and of the set of subkeys.
  ULONGLONG valuesStamp = 0;
  ULONGLONG namesStamp = 0;
  std::vector<Value> values;                // in creation order
  std::vector<std::unique_ptr<Key>> keys;   // ordered by name, without regard to case

  Key* FindKey(const std::string& name) const;
  Value* FindValue(const std::string& name);
  const Value* FindValue(const std::string& name) const;
  // Inserts a new subkey at its place in the order.
  Key* AddKey(const std::string& name);
  bool RemoveKey(const std::string& name);
  bool RemoveValue(const std::string& name);
  ULONGLONG LastWrite() const { return valuesStamp > namesStamp ? valuesStamp : namesStamp; }
};

// Names compare without regard to (ASCII) case, as the registry does.
bool SameName(const std::string& a, const std::string& b);
int CompareNames(const std::string& a, const std::string& b);

enum class HiveId { LocalMachine, CurrentUser, Users, CurrentConfig, Count };
const char* HiveName(HiveId hive);

// The key at path below root (names matched without regard to case), or
// null when a part is missing.
Key* FindPath(Key& root, const std::vector<std::string>& path);

// A hive as one snapshot of its file.
struct Hive {
  ULONGLONG stamp = 0;  // the newest change stamp of the hive
  Key root;
  // A new stamp for a change made now.
  ULONGLONG NextStamp();
};

// Reads the current contents of a hive (empty when it has no file yet).
std::shared_ptr<const Hive> ReadHive(HiveId hive);

// Applies change to the hive under its lock and stores the result when the
// change returns ERROR_SUCCESS and modified is set. Returns change's result,
// or ERROR_CANTWRITE when the file cannot be written.
LONG ModifyHive(HiveId hive, const std::function<LONG(Hive&, bool& modified)>& change);

// Forces the hive's file to the disk.
void FlushHive(HiveId hive);

// The folder that holds the hive files and the file of one hive.
std::string HiveFolder();
std::string HiveFile(HiveId hive);

}  // namespace Registry
}  // namespace Platform
