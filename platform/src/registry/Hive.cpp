// Hive files: the key tree, its file form, reading and atomic replacement.
#include "registry/Hive.h"

#include <platform/paths.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <time.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Platform {
namespace Registry {

// Keeps each registry hive as a tree of keys in memory and as one file on disk. ReadHive loads the
// file and returns a shared, read-only snapshot, parsed again only when the bytes have changed.
// ModifyHive takes a lock file, parses a private copy, lets the caller change it and puts a newly
// written file in place of the old one. PutKey and GetKey must agree on the order of fields, and
// names are matched without regard to ASCII case throughout.
bool SameName(const std::string& a, const std::string& b) { return CompareNames(a, b) == 0; }

// Letters are raised to upper case before comparing, so '_' sorts after 'Z' and also after 'z'.
// When one name begins the other, the shorter comes first: "Run" is before "RUNONCE". AddKey
// relies on this order.
int CompareNames(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 'a' + 'A');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The result stays owned by this key and is valid until that subkey is removed; adding other
// subkeys does not move it.
Key* Key::FindKey(const std::string& keyName) const {
  for (const auto& key : keys)
    if (SameName(key->name, keyName)) return key.get();
  return nullptr;
}

// Points into the values vector, so adding or removing a value can make the pointer invalid.
Value* Key::FindValue(const std::string& valueName) {
  for (Value& value : values)
    if (SameName(value.name, valueName)) return &value;
  return nullptr;
}

const Value* Key::FindValue(const std::string& valueName) const {
  return const_cast<Key*>(this)->FindValue(valueName);
}

// Inserts before the first subkey with a greater name. It does not look for an equal name, so the
// caller must check with FindKey first or the name is stored twice.
Key* Key::AddKey(const std::string& keyName) {
  auto place = std::find_if(keys.begin(), keys.end(),
                            [&](const std::unique_ptr<Key>& key) { return CompareNames(key->name, keyName) > 0; });
  auto key = std::make_unique<Key>();
  key->name = keyName;
  return keys.insert(place, std::move(key))->get();
}

// The subkey's whole subtree goes with it.
bool Key::RemoveKey(const std::string& keyName) {
  auto found = std::find_if(keys.begin(), keys.end(),
                            [&](const std::unique_ptr<Key>& key) { return SameName(key->name, keyName); });
  if (found == keys.end()) return false;
  keys.erase(found);
  return true;
}

bool Key::RemoveValue(const std::string& valueName) {
  auto found = std::find_if(values.begin(), values.end(),
                            [&](const Value& value) { return SameName(value.name, valueName); });
  if (found == values.end()) return false;
  values.erase(found);
  return true;
}

// These strings also form the file names in HiveFile, so changing one would lead to a different
// file.
const char* HiveName(HiveId hive) {
  switch (hive) {
    case HiveId::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case HiveId::CurrentUser: return "HKEY_CURRENT_USER";
    case HiveId::Users: return "HKEY_USERS";
    case HiveId::CurrentConfig: return "HKEY_CURRENT_CONFIG";
    default: return "";
  }
}

// An empty path gives the root itself.
Key* FindPath(Key& root, const std::vector<std::string>& path) {
  Key* key = &root;
  for (const std::string& part : path) {
    key = key->FindKey(part);
    if (!key) return nullptr;
  }
  return key;
}

ULONGLONG Hive::NextStamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const ULONGLONG fileTime =
      static_cast<ULONGLONG>(now.tv_sec) * 10000000ull + static_cast<ULONGLONG>(now.tv_nsec) / 100 +
      116444736000000000ull;
  // Stamps must rise even when the clock is set back or two changes fall into the same 100 ns:
  // with stamp 500 and a clock reading of 400, the result is 501.
  stamp = std::max(fileTime, stamp + 1);
  return stamp;
}

namespace {

// File form: the magic, the hive stamp, then the root key depth first.
// Every number is little-endian; strings are a 32-bit length and bytes.
const char kMagic[8] = {'C', 'V', 'R', 'E', 'G', 'v', '1', '\n'};

// Low byte first: 0x0102 becomes 02 01 00 00.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutString(std::string& out, const std::string& s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

void PutKey(std::string& out, const Key& key) {
  PutString(out, key.name);
  PutU64(out, key.valuesStamp);
  PutU64(out, key.namesStamp);
  PutU32(out, static_cast<uint32_t>(key.values.size()));
  for (const Value& value : key.values) {
    PutString(out, value.name);
    PutU32(out, value.type);
    PutString(out, value.data);
  }
  PutU32(out, static_cast<uint32_t>(key.keys.size()));
  for (const auto& sub : key.keys) PutKey(out, *sub);
}

// Reads forward through the bytes. Once a read fails, ok stays false, so callers may read several
// fields and check afterwards.
struct Reader {
  const std::string& in;
  size_t at = 0;
  bool ok = true;

  uint64_t Number(int bytes) {
    // at never passes the end, so this subtraction cannot wrap, whereas adding a large length to
    // at could.
    if (in.size() - at < static_cast<size_t>(bytes)) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += bytes;
    return v;
  }
  std::string String() {
    const size_t length = static_cast<size_t>(Number(4));
    if (!ok || in.size() - at < length) {
      ok = false;
      return {};
    }
    std::string s = in.substr(at, length);
    at += length;
    return s;
  }
};

bool GetKey(Reader& reader, Key& key, int depth) {
  // The root is depth 0. The limit bounds the recursion, and so the stack, for a damaged file.
  if (depth > 512) return false;
  key.name = reader.String();
  key.valuesStamp = reader.Number(8);
  key.namesStamp = reader.Number(8);
  const uint64_t valueCount = reader.Number(4);
  // Checking ok in each round ends the loop at the end of the data, even if a damaged count claims
  // billions of values.
  for (uint64_t i = 0; reader.ok && i < valueCount; ++i) {
    Value value;
    value.name = reader.String();
    value.type = static_cast<DWORD>(reader.Number(4));
    value.data = reader.String();
    key.values.push_back(std::move(value));
  }
  const uint64_t keyCount = reader.Number(4);
  for (uint64_t i = 0; reader.ok && i < keyCount; ++i) {
    key.keys.push_back(std::make_unique<Key>());
    if (!GetKey(reader, *key.keys.back(), depth + 1)) return false;
  }
  return reader.ok;
}

std::string Serialize(const Hive& hive) {
  std::string out(kMagic, sizeof kMagic);
  PutU64(out, hive.stamp);
  PutKey(out, hive.root);
  return out;
}

// Empty bytes are an empty hive; false for bytes that are not a hive.
bool Parse(const std::string& bytes, Hive& hive) {
  if (bytes.empty()) return true;
  if (bytes.size() < sizeof kMagic || bytes.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0) return false;
  Reader reader{bytes, sizeof kMagic};
  hive.stamp = reader.Number(8);
  // Bytes left over after the root key also make the file invalid.
  return GetKey(reader, hive.root, 0) && reader.at == bytes.size();
}

bool ReadAll(int fd, std::string& out) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure; otherwise the loop could go on without progress.
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// The file's bytes; empty when it does not exist.
bool ReadFileBytes(const std::string& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is a success with out left as it was; other errors are failures.
  if (fd < 0) return errno == ENOENT;
  const bool ok = ReadAll(fd, out);
  close(fd);
  return ok;
}

// The last hive read per root: its bytes and their parsed form. Never
// destroyed: watcher threads may still read during the process's exit.
struct CacheEntry {
  // Kept to compare with the next read; equal bytes need no new parse.
  std::string bytes;
  std::shared_ptr<const Hive> hive;
};
struct Cache {
  std::mutex lock;
  CacheEntry entries[static_cast<int>(HiveId::Count)];
};
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

// Readers that hold an older snapshot keep it alive through their shared_ptr when the entry is
// replaced.
std::shared_ptr<const Hive> Remember(HiveId id, std::string bytes) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  CacheEntry& entry = cache.entries[static_cast<int>(id)];
  if (entry.hive && entry.bytes == bytes) return entry.hive;
  auto hive = std::make_shared<Hive>();
  // A failed Parse may have filled part of the tree, so a fresh, empty hive takes its place.
  if (!Parse(bytes, *hive)) hive = std::make_shared<Hive>();
  entry.bytes = std::move(bytes);
  entry.hive = hive;
  return hive;
}

// Each object opens the file itself, and flock belongs to that opening, so threads of one process
// exclude each other as well as other processes do.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

std::string HiveFolder() {
  const std::string folder = MachineRoot() + "/Registry";
  // The result is ignored because the call fails whenever the folder already exists.
  mkdir(folder.c_str(), 0755);
  return folder;
}

std::string HiveFile(HiveId hive) { return HiveFolder() + "/" + HiveName(hive) + ".hive"; }

std::shared_ptr<const Hive> ReadHive(HiveId hive) {
  std::string bytes;
  // A reader sees an unreadable file as an empty hive; ModifyHive refuses instead.
  if (!ReadFileBytes(HiveFile(hive), bytes)) bytes.clear();
  return Remember(hive, std::move(bytes));
}

LONG ModifyHive(HiveId id, const std::function<LONG(Hive&, bool& modified)>& change) {
  const std::string path = HiveFile(id);
  // The lock is on a separate file because the rename replaces the hive file: a lock on that would
  // stay with the old one, and the next writer would not meet it.
  FileLock lock(path + ".lock");
  if (!lock.Held()) return ERROR_CANTWRITE;

  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return ERROR_CANTREAD;
  Hive hive;
  // Stopping here keeps a damaged file from being overwritten by an almost empty hive.
  if (!Parse(bytes, hive)) return ERROR_BADDB;

  bool modified = false;
  const LONG result = change(hive, modified);
  // The changes were made on a private copy, so returning here drops them.
  if (result != ERROR_SUCCESS || !modified) return result;

  // A writer killed at any point leaves the old file whole; the temporary
  // file is only ever touched under the lock.
  const std::string newBytes = Serialize(hive);
  const std::string temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ERROR_CANTWRITE;
  const bool written = WriteAll(fd, newBytes);
  close(fd);
  if (!written || (::rename)(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return ERROR_CANTWRITE;
  }
  // Still under the lock, so no other writer's newer contents can be replaced in the cache by
  // these.
  Remember(id, newBytes);
  return ERROR_SUCCESS;
}

// ModifyHive does not wait for the disk; this does. Without a file there is nothing to force out.
void FlushHive(HiveId hive) {
  const int fd = open(HiveFile(hive).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace Registry
}  // namespace Platform
