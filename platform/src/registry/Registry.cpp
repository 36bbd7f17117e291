// The registry functions of advapi32 over the hive files.
#include <windows.h>

#include <platform/user_testing.h>

#include "registry/Keys.h"

#include <cstring>
#include <map>
#include <mutex>

namespace Platform {
namespace Registry {
namespace {

// The open keys of the process; never destroyed, so keys closed during the
// process's exit still find the table.
struct HandleTable {
  // Guards both keys and next.
  std::mutex lock;
  // Maps a handle value to the hive, path and rights it was opened with. No pointer into the hive
  // is kept, so the key is looked up again for every operation and may turn out to be deleted.
  std::map<ULONG_PTR, OpenKey> keys;
  // Grows by 4 with each handle and is not wound back, so a closed handle's value is not given to
  // a later key.
  ULONG_PTR next = 0x1000;
};
HandleTable& Handles() {
  static HandleTable* table = new HandleTable;
  return *table;
}

const ULONG_PTR kPredefinedFirst = reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT);

// Fills key for a predefined root handle, with full access. On false key has still been reset, so
// a caller must fill it from the handle table or discard it.
bool Predefined(HKEY handle, OpenKey& key) {
  key = OpenKey();
  key.access = KEY_ALL_ACCESS;
  const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(handle);
  // A cheap range test over six consecutive values. Not each of them has a hive here; one without
  // falls to the last else and is refused too.
  if (value < kPredefinedFirst || value > kPredefinedFirst + 5) return false;
  if (handle == HKEY_CLASSES_ROOT) {
    key.hive = HiveId::LocalMachine;
    // Classes is a path inside the local machine hive, so the rules of ReadOnlyHive cover it as
    // well.
    key.path = {"SOFTWARE", "Classes"};
  } else if (handle == HKEY_CURRENT_USER) {
    key.hive = HiveId::CurrentUser;
  } else if (handle == HKEY_LOCAL_MACHINE) {
    key.hive = HiveId::LocalMachine;
  } else if (handle == HKEY_USERS) {
    key.hive = HiveId::Users;
  } else if (handle == HKEY_CURRENT_CONFIG) {
    key.hive = HiveId::CurrentConfig;
  } else {
    return false;
  }
  return true;
}

// Stores a copy of key under a new handle value; RegCloseKey removes it again.
HKEY AddHandle(const OpenKey& key) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  const ULONG_PTR value = table.next;
  table.next += 4;
  table.keys[value] = key;
  return reinterpret_cast<HKEY>(value);
}

// The specific key rights that a requested access stands for.
REGSAM GrantedAccess(REGSAM desired) {
  REGSAM access = desired & ~static_cast<REGSAM>(KEY_WOW64_RES);
  // Generic rights are widened to specific ones before the mask at the end drops the generic bits.
  // GENERIC_READ thus becomes KEY_READ, 0x20019. A request for no rights yields 0, and such a
  // handle opens but cannot read values.
  if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= KEY_ALL_ACCESS;
  if (access & GENERIC_READ) access |= KEY_READ;
  if (access & GENERIC_WRITE) access |= KEY_WRITE;
  if (access & GENERIC_EXECUTE) access |= KEY_EXECUTE;
  return access & KEY_ALL_ACCESS;
}

// The rights that a handle into a read-only hive may not hold.
const REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

// HKEY_LOCAL_MACHINE (HKEY_CLASSES_ROOT with it) is read-only for a user who
// is not an administrator, as the keys' default security makes it on Windows.
bool ReadOnlyHive(HiveId hive) {
  return hive == HiveId::LocalMachine && !Platform::GetSystemDescription().administrator;
}

// Splits a subkey path at its backslashes; empty parts are dropped.
LONG SplitSubKey(LPCSTR subKey, std::vector<std::string>& parts) {
  parts.clear();
  // A null path gives no parts, which means the key itself, as an empty string does.
  if (!subKey) return ERROR_SUCCESS;
  std::string part;
  for (const char* p = subKey;; ++p) {
    if (*p == '\\' || *p == 0) {
      if (part.size() > 255) return ERROR_INVALID_PARAMETER;
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part.push_back(*p);
    }
  }
  return ERROR_SUCCESS;
}

// Runs read on the key behind handle after checking the access it needs.
template <class Read>
LONG ReadKey(HKEY handle, REGSAM needed, Read read) {
  OpenKey open;
  LONG result = ResolveKey(handle, open);
  if (result != ERROR_SUCCESS) return result;
  // Every needed right must be present, not just one of them.
  if ((open.access & needed) != needed) return ERROR_ACCESS_DENIED;
  // The shared pointer keeps the hive alive while read runs. The key reference passed to read is
  // valid only during that call, so results have to be copied out.
  std::shared_ptr<const Hive> hive = ReadHive(open.hive);
  // FindPath takes a non-const key, hence the cast; the hive is only read here.
  const Key* key = FindPath(const_cast<Key&>(hive->root), open.path);
  // The handle is still valid but its path no longer leads to a key, which happens when the key
  // was deleted after it was opened.
  if (!key) return ERROR_KEY_DELETED;
  return read(*key);
}

// Runs change on the key behind handle under the hive's lock.
template <class Change>
LONG ChangeKey(HKEY handle, REGSAM needed, Change change) {
  OpenKey open;
  LONG result = ResolveKey(handle, open);
  if (result != ERROR_SUCCESS) return result;
  // With needed 0 the handle's own rights do not matter, but a read-only hive still refuses the
  // change.
  if ((open.access & needed) != needed || ReadOnlyHive(open.hive)) return ERROR_ACCESS_DENIED;
  return ModifyHive(open.hive, [&](Hive& hive, bool& modified) -> LONG {
    // The path is looked up inside the callback, under the lock, because another thread may delete
    // the key after ResolveKey has returned. The change sets modified when it has altered the
    // hive.
    Key* key = FindPath(hive.root, open.path);
    if (!key) return ERROR_KEY_DELETED;
    return change(hive, *key, modified);
  });
}

// Copies a name with its terminating zero into a buffer of *size chars;
// *size becomes the name's length.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD size) {
  if (!buffer || !size) return ERROR_INVALID_PARAMETER;
  // The size must cover the terminating zero, while the length handed back does not count it:
  // "Run" needs 4 and returns 3. When the buffer is too small *size is left unchanged, unlike in
  // CopyData.
  if (name.size() + 1 > *size) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Hands out value data as RegQueryValueExA and RegEnumValueA do.
LONG CopyData(const Value& value, LPDWORD type, LPBYTE data, LPDWORD size) {
  // A null data pointer with a size asks for the size alone, and with both null only the type is
  // returned. A buffer without a size is refused, since its capacity is unknown.
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (type) *type = value.type;
  if (!size) return ERROR_SUCCESS;
  const DWORD needed = static_cast<DWORD>(value.data.size());
  // The type has already been set at this point and *size gets the required byte count, so the
  // caller can enlarge the buffer and call again.
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data) std::memcpy(data, value.data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// Splits the 64-bit stamp into the two halves of a FILETIME; a null time means the caller does not
// want it.
void SetFileTime(ULONGLONG stamp, PFILETIME time) {
  if (!time) return;
  time->dwLowDateTime = static_cast<DWORD>(stamp & 0xFFFFFFFFu);
  time->dwHighDateTime = static_cast<DWORD>(stamp >> 32);
}

// Shared by the plain and the tree deletion. The plain one needs a subkey name and refuses a key
// that has subkeys; the tree one takes the whole subtree, and with an empty path clears the key
// but leaves the key itself in place.
LONG DeleteKey(HKEY handle, LPCSTR subKey, bool tree) {
  std::vector<std::string> parts;
  LONG result = SplitSubKey(subKey, parts);
  if (result != ERROR_SUCCESS) return result;
  if (parts.empty() && !tree) return ERROR_INVALID_PARAMETER;
  // No right is demanded of the handle, so one opened for reading can delete as well, unless the
  // hive is read-only.
  return ChangeKey(handle, 0, [&](Hive& hive, Key& key, bool& modified) -> LONG {
    if (parts.empty()) {  // the whole contents of the key
      // Decided before the lists are cleared; clearing a key that is already empty is no
      // modification.
      modified = !key.keys.empty() || !key.values.empty();
      // Subkeys and values have separate stamps, and only the list that really changes gets a new
      // one.
      if (!key.keys.empty()) key.namesStamp = hive.NextStamp();
      if (!key.values.empty()) key.valuesStamp = hive.NextStamp();
      key.keys.clear();
      key.values.clear();
      return ERROR_SUCCESS;
    }
    Key* parent = &key;
    // Walks to the parent of the last part and stops with null at the first missing level. For
    // A\B\C the parent is B and the target C.
    for (size_t i = 0; i + 1 < parts.size() && parent; ++i) parent = parent->FindKey(parts[i]);
    Key* target = parent ? parent->FindKey(parts.back()) : nullptr;
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (!tree && !target->keys.empty()) return ERROR_ACCESS_DENIED;
    parent->RemoveKey(parts.back());
    // The list of subkeys that changed is the parent's, so the parent gets the stamp.
    parent->namesStamp = hive.NextStamp();
    modified = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

// Turns a handle into its hive, path and rights. Predefined roots are tried first and need no
// table entry or lock.
LONG ResolveKey(HKEY handle, OpenKey& key) {
  if (Predefined(handle, key)) return ERROR_SUCCESS;
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.keys.find(reinterpret_cast<ULONG_PTR>(handle));
  if (found == table.keys.end()) return ERROR_INVALID_HANDLE;
  // Copied out under the lock, so callers work on the hive without holding the table's lock and
  // are not affected if the handle is closed meanwhile.
  key = found->second;
  return ERROR_SUCCESS;
}

}  // namespace Registry
}  // namespace Platform

using namespace Platform::Registry;

extern "C" {

// Opens an existing key and never creates one. The rights come from samDesired alone and those of
// the parent handle are not consulted, so a read-only parent can lead to a writable subkey.
LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  OpenKey parent;
  LONG result = ResolveKey(hKey, parent);
  if (result != ERROR_SUCCESS) return result;
  std::vector<std::string> parts;
  result = SplitSubKey(lpSubKey, parts);
  if (result != ERROR_SUCCESS) return result;

  std::shared_ptr<const Hive> hive = ReadHive(parent.hive);
  const Key* key = FindPath(const_cast<Key&>(hive->root), parent.path);
  if (!key) return ERROR_KEY_DELETED;
  // Starts from the parent's hive and path; with no parts the new handle refers to the same key,
  // with its own rights.
  OpenKey opened = parent;
  for (const std::string& part : parts) {
    key = key->FindKey(part);
    if (!key) return ERROR_FILE_NOT_FOUND;
    // The stored spelling of the name is recorded, not the caller's.
    opened.path.push_back(key->name);
  }
  opened.access = GrantedAccess(samDesired);
  // In a read-only hive an explicit request for write rights fails, but MAXIMUM_ALLOWED is cut
  // down to what is possible: 0xF003F without the write rights 0x26 leaves 0xF0019.
  if ((opened.access & kWriteRights) && ReadOnlyHive(opened.hive)) {
    if (!(samDesired & MAXIMUM_ALLOWED)) return ERROR_ACCESS_DENIED;
    opened.access &= ~kWriteRights;
  }
  *phkResult = AddHandle(opened);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  // Asking for the maximum lets this call succeed on a read-only hive too, with a handle that
  // cannot write.
  return RegOpenKeyExA(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  // A leading backslash is an error here, although SplitSubKey would drop it and RegOpenKeyExA
  // accepts it.
  if (lpSubKey[0] == '\\') return ERROR_BAD_PATHNAME;
  std::vector<std::string> parts;
  LONG result = SplitSubKey(lpSubKey, parts);
  if (result != ERROR_SUCCESS) return result;

  OpenKey opened;
  result = ResolveKey(hKey, opened);
  if (result != ERROR_SUCCESS) return result;
  if (ReadOnlyHive(opened.hive)) {
    // Only an existing key opens, and only for reading.
    if (GrantedAccess(samDesired) & kWriteRights) return ERROR_ACCESS_DENIED;
    result = RegOpenKeyExA(hKey, lpSubKey, 0, samDesired, phkResult);
    // The missing key would have to be created, which this user may not do, so the answer is a
    // denial and not "not found".
    if (result == ERROR_FILE_NOT_FOUND) return ERROR_ACCESS_DENIED;
    if (result == ERROR_SUCCESS && lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
    return result;
  }
  // Becomes REG_CREATED_NEW_KEY as soon as one level of the path had to be added.
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  // Creating is checked against the key itself, not the handle's rights.
  result = ChangeKey(hKey, 0, [&](Hive& hive, Key& parent, bool& modified) -> LONG {
    // Walks down the path and adds what is missing, so creating A\B\C under an empty key adds
    // three keys. With an empty path nothing changes and the key itself is opened.
    Key* key = &parent;
    for (const std::string& part : parts) {
      Key* next = key->FindKey(part);
      if (!next) {
        next = key->AddKey(part);
        // The stamp belongs to the key that gained the subkey, so it is set before key moves down
        // to next.
        key->namesStamp = hive.NextStamp();
        disposition = REG_CREATED_NEW_KEY;
        modified = true;
      }
      opened.path.push_back(next->name);
      key = next;
    }
    return ERROR_SUCCESS;
  });
  // A handle is made only after the change has succeeded, so a failure leaves nothing to close.
  if (result != ERROR_SUCCESS) return result;
  opened.access = GrantedAccess(samDesired);
  *phkResult = AddHandle(opened);
  if (lpdwDisposition) *lpdwDisposition = disposition;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return RegCreateKeyExA(hKey, lpSubKey ? lpSubKey : "", 0, nullptr, 0, MAXIMUM_ALLOWED, nullptr, phkResult,
                         nullptr);
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  OpenKey ignored;
  // Predefined handles are not in the table; closing one does nothing and succeeds.
  if (Predefined(hKey, ignored)) return ERROR_SUCCESS;
  {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    if (table.keys.erase(reinterpret_cast<ULONG_PTR>(hKey)) == 0) return ERROR_INVALID_HANDLE;
  }
  // Called after the table's lock is released and the handle is gone from the table, so the lock
  // is not held while notifications for this handle are ended.
  EndNotifications(hKey);
  return ERROR_SUCCESS;
}

// Flushes the whole hive that the key belongs to; no particular right is required.
LSTATUS WINAPI RegFlushKey(HKEY hKey) {
  OpenKey open;
  const LONG result = ResolveKey(hKey, open);
  if (result != ERROR_SUCCESS) return result;
  FlushHive(open.hive);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
  // A null pointer is accepted for a size of zero and stores empty data.
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  // A null name means the default value, kept under the empty name. Name and data are copied
  // before the hive is locked.
  const std::string name = lpValueName ? lpValueName : "";
  const std::string data = lpData ? std::string(reinterpret_cast<const char*>(lpData), cbData) : std::string();
  return ChangeKey(hKey, KEY_SET_VALUE, [&](Hive& hive, Key& key, bool& modified) -> LONG {
    // An existing value is overwritten in place and keeps its index for RegEnumValueA, while a new
    // one goes to the end of the list.
    Value* value = key.FindValue(name);
    if (!value) {
      key.values.push_back(Value{name, dwType, data});
    } else {
      value->type = dwType;
      value->data = data;
    }
    // The stamp is renewed even if the new data equals the old.
    key.valuesStamp = hive.NextStamp();
    modified = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData) {
  const std::string name = lpValueName ? lpValueName : "";
  // Passing null data first gives the size for a second call. The value can change between the
  // two, so the second may still return ERROR_MORE_DATA.
  return ReadKey(hKey, KEY_QUERY_VALUE, [&](const Key& key) -> LONG {
    const Value* value = key.FindValue(name);
    if (!value) return ERROR_FILE_NOT_FOUND;
    return CopyData(*value, lpType, lpData, lpcbData);
  });
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  const std::string name = lpValueName ? lpValueName : "";
  return ChangeKey(hKey, KEY_SET_VALUE, [&](Hive& hive, Key& key, bool& modified) -> LONG {
    // A missing value changes no stamp and leaves modified unset; ImportRegistryText treats this
    // result as success.
    if (!key.RemoveValue(name)) return ERROR_FILE_NOT_FOUND;
    key.valuesStamp = hive.NextStamp();
    modified = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, false); }

// The requested registry view is ignored, so this behaves exactly like RegDeleteKeyA.
LSTATUS WINAPI RegDeleteKeyExA(HKEY hKey, LPCSTR lpSubKey, REGSAM, DWORD) {
  return DeleteKey(hKey, lpSubKey, false);
}

LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, true); }

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                             LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  return ReadKey(hKey, KEY_ENUMERATE_SUB_KEYS, [&](const Key& key) -> LONG {
    // The index is the position in the current list. Every call looks the key up afresh, so
    // deleting a subkey while counting upwards shifts the rest down and skips one.
    if (dwIndex >= key.keys.size()) return ERROR_NO_MORE_ITEMS;
    const Key& sub = *key.keys[dwIndex];
    // Copied first, so a buffer that is too small leaves the other outputs untouched.
    const LONG result = CopyName(sub.name, lpName, lpcchName);
    if (result != ERROR_SUCCESS) return result;
    // Keys have no class here, so the class is reported as an empty string.
    if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    SetFileTime(sub.LastWrite(), lpftLastWriteTime);
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  // The size is passed by value, so the length written back is dropped and the caller relies on
  // the terminating zero.
  DWORD size = cchName;
  return RegEnumKeyExA(hKey, dwIndex, lpName, &size, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return ReadKey(hKey, KEY_QUERY_VALUE, [&](const Key& key) -> LONG {
    if (dwIndex >= key.values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& value = key.values[dwIndex];
    // The name buffer is required even if only the size of the data is wanted. If the data buffer
    // then turns out too small, the name and its length have already been written.
    const LONG result = CopyName(value.name, lpValueName, lpcchValueName);
    if (result != ERROR_SUCCESS) return result;
    return CopyData(value, lpType, lpData, lpcbData);
  });
}

LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                                LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  return ReadKey(hKey, KEY_QUERY_VALUE, [&](const Key& key) -> LONG {
    if (lpClass && lpcchClass) {
      // Even the empty class name needs room for its terminating zero.
      if (*lpcchClass < 1) return ERROR_MORE_DATA;
      lpClass[0] = 0;
    }
    if (lpcchClass) *lpcchClass = 0;
    DWORD maxKey = 0, maxName = 0, maxData = 0;
    // Name lengths leave out the terminating zero, so a caller adds one for its buffer: for
    // subkeys "A" and "Run" the result is 3. Data sizes count the stored bytes. A key with no
    // entries reports zeros.
    for (const auto& sub : key.keys) maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(sub->name.size()));
    for (const Value& value : key.values) {
      maxName = std::max<DWORD>(maxName, static_cast<DWORD>(value.name.size()));
      maxData = std::max<DWORD>(maxData, static_cast<DWORD>(value.data.size()));
    }
    if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key.keys.size());
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxKey;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = static_cast<DWORD>(key.values.size());
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    SetFileTime(key.LastWrite(), lpftLastWriteTime);
    return ERROR_SUCCESS;
  });
}

}  // extern "C"
