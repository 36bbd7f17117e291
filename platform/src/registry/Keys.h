// Open registry keys: what an HKEY stands for.
#pragma once

#include "registry/Hive.h"

namespace Platform {
namespace Registry {

struct OpenKey {
  HiveId hive = HiveId::LocalMachine;
  std::vector<std::string> path;  // names as stored, from the hive's root
  REGSAM access = 0;              // specific key rights granted
};

// The key behind a handle (predefined or opened); ERROR_INVALID_HANDLE when
// there is none.
LONG ResolveKey(HKEY handle, OpenKey& key);

// Called by RegCloseKey: ends the change notifications of a handle.
void EndNotifications(HKEY handle);

}  // namespace Registry
}  // namespace Platform
