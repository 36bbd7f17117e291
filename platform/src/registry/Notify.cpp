// RegNotifyChangeKeyValue: a watcher thread per request follows the hive
// files and sets the event when the watched part of the key changes,
// whichever process made the change.
#include <windows.h>

#include "registry/Keys.h"

#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Platform {
namespace Registry {
namespace {

// What the filter watches of a key: its change stamps, and with a subtree
// those of every key below it.
void AddFingerprint(const Key& key, DWORD filter, bool subtree, std::string& out) {
  out += key.name;
  out += '\x01';
  if (filter & REG_NOTIFY_CHANGE_LAST_SET) out += std::to_string(key.valuesStamp) + ",";
  if (filter & REG_NOTIFY_CHANGE_NAME) out += std::to_string(key.namesStamp) + ",";
  if (!subtree) return;
  for (const auto& sub : key.keys) AddFingerprint(*sub, filter, subtree, out);
  out += '\x02';
}

struct Watch {
  OpenKey key;
  DWORD filter = 0;
  bool subtree = false;
  HANDLE event = nullptr;
  std::string start;
  int cancel[2] = {-1, -1};  // a pipe: the handle was closed

  std::string Fingerprint() const {
    std::shared_ptr<const Hive> hive = ReadHive(key.hive);
    const Key* found = FindPath(const_cast<Key&>(hive->root), key.path);
    if (!found) return "deleted";
    std::string out;
    AddFingerprint(*found, filter, subtree, out);
    return out;
  }

  // Waits until the fingerprint differs from the start or the watch is
  // cancelled.
  void Run() {
    const int notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify >= 0) inotify_add_watch(notify, HiveFolder().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    while (Fingerprint() == start) {
      pollfd fds[2] = {{cancel[0], POLLIN, 0}, {notify, POLLIN, 0}};
      // Without inotify the hive is looked at again every few milliseconds.
      const int ready = poll(fds, notify >= 0 ? 2 : 1, notify >= 0 ? 1000 : 20);
      if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP))) break;
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        char buffer[4096];
        while (read(notify, buffer, sizeof buffer) > 0) {
        }
      }
    }
    if (notify >= 0) close(notify);
    if (event) SetEvent(event);
  }
};

// The pending requests by key handle; never destroyed, as their threads
// may outlive the process's static objects.
struct WatchTable {
  std::mutex lock;
  std::multimap<ULONG_PTR, std::shared_ptr<Watch>> watches;
};
WatchTable& Watches() {
  static WatchTable* table = new WatchTable;
  return *table;
}

void Finish(const std::shared_ptr<Watch>& watch) {
  {
    WatchTable& table = Watches();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto it = table.watches.begin(); it != table.watches.end(); ++it) {
      if (it->second == watch) {
        table.watches.erase(it);
        break;
      }
    }
  }
  close(watch->cancel[0]);
  close(watch->cancel[1]);
}

}  // namespace

void EndNotifications(HKEY handle) {
  WatchTable& table = Watches();
  std::lock_guard<std::mutex> guard(table.lock);
  auto range = table.watches.equal_range(reinterpret_cast<ULONG_PTR>(handle));
  for (auto it = range.first; it != range.second; ++it) {
    const char stop = 1;
    if (write(it->second->cancel[1], &stop, 1) < 0) {
    }
  }
}

}  // namespace Registry
}  // namespace Platform

using namespace Platform::Registry;

extern "C" LSTATUS WINAPI RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter,
                                                  HANDLE hEvent, BOOL fAsynchronous) {
  auto watch = std::make_shared<Watch>();
  LONG result = ResolveKey(hKey, watch->key);
  if (result != ERROR_SUCCESS) return result;
  if (!(watch->key.access & KEY_NOTIFY)) return ERROR_ACCESS_DENIED;
  if (fAsynchronous && !hEvent) return ERROR_INVALID_PARAMETER;
  if (!(dwNotifyFilter & (REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                          REG_NOTIFY_CHANGE_SECURITY)))
    return ERROR_INVALID_PARAMETER;
  watch->filter = dwNotifyFilter;
  watch->subtree = bWatchSubtree != FALSE;
  watch->event = hEvent;
  watch->start = watch->Fingerprint();
  if (pipe2(watch->cancel, O_CLOEXEC) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  {
    WatchTable& table = Watches();
    std::lock_guard<std::mutex> guard(table.lock);
    table.watches.emplace(reinterpret_cast<ULONG_PTR>(hKey), watch);
  }
  if (!fAsynchronous) {
    // Synchronous: the caller waits for the change itself.
    watch->event = nullptr;
    watch->Run();
    Finish(watch);
    return ERROR_SUCCESS;
  }
  std::thread([watch] {
    watch->Run();
    Finish(watch);
  }).detach();
  return ERROR_SUCCESS;
}
