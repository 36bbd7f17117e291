// Windows of other processes: top-level windows are published as files in
// the machine root ("Windows\<handle>"), and messages and input reach
// another process as datagrams on its inbox socket (an abstract Unix
// socket named after the machine root and the process id).
#include "user/UserInternal.h"

#include "process/ProcessTable.h"
#include "user/MachineState.h"

#include <platform/paths.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif

namespace {

// One datagram carries exactly one Packet as raw bytes, so sender and receiver must agree on its
// layout. The fixed-width fields add up to 4 + 4 + 8 + 8 + 8 = 32 bytes. A pointer in wParam or
// lParam crosses only as a number; the memory behind it is not carried over.
struct Packet {
  uint32_t kind;
  uint32_t message;
  uint64_t hwnd;
  uint64_t wParam;
  int64_t lParam;
};

std::string WindowsFolder() { return MachineRoot() + "/Windows"; }

// The name is the decimal handle and so contains no dot, which is how PublishedOfOthers tells
// finished records from ".new" temporaries.
std::string WindowFile(HWND hwnd) {
  return WindowsFolder() + "/" + std::to_string(reinterpret_cast<ULONG_PTR>(hwnd));
}

// Readers pass this time to ProcessRunning along with the process id, because an id alone can be
// reused after a process ends. It is read once and then kept.
unsigned long long OwnStartTime() {
  static const unsigned long long startTime = ReadProcStatus(static_cast<DWORD>(getpid())).startTime;
  return startTime;
}

// Records hold one entry per line, so a line break inside a title would read as a further entry:
// "a\npid=7" is stored as "a pid=7".
std::string Flatten(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Fails when the file cannot be opened or lacks "pid" or "hwnd". The other entries are optional:
// absent texts become empty and absent numbers become 0.
bool ReadPublished(const std::string& path, PublishedWindow& window, unsigned long long& startTime) {
  std::ifstream in(path);
  if (!in) return false;
  std::map<std::string, std::string> record;
  std::string line;
  while (std::getline(in, line)) {
    // Splitting at the first '=' keeps later ones in the value, so "title=a=b" gives the title
    // "a=b".
    const size_t equals = line.find('=');
    if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  if (!record.count("pid") || !record.count("hwnd")) return false;
  window.handle = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::stoull(record["hwnd"])));
  window.processId = static_cast<DWORD>(std::stoul(record["pid"]));
  window.className = record["class"];
  window.title = record["title"];
  // Looking up an absent key yields an empty string, on which std::stoul would throw, hence the
  // "0" in its place.
  window.style = static_cast<DWORD>(std::stoul(record["style"].empty() ? "0" : record["style"]));
  window.parent = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::stoull(record["parent"].empty() ? "0" : record["parent"])));
  std::istringstream(record["rect"]) >> window.rect.left >> window.rect.top >> window.rect.right >> window.rect.bottom;
  std::istringstream(record["client"]) >> window.client.left >> window.client.top >> window.client.right >>
      window.client.bottom;
  startTime = std::stoull(record["start"].empty() ? "0" : record["start"]);
  return true;
}

// An abstract name has no terminator: every byte within the returned length belongs to it. The
// length therefore stops right after the name, and bind and sendto must both use it. Hashing the
// machine root into the name keeps processes of different roots apart.
socklen_t InboxAddress(DWORD processId, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string name = "calvorda-" + std::to_string(std::hash<std::string>()(MachineRoot())) + "-" +
                           std::to_string(processId);
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: leading NUL
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Body of the detached inbox thread. Posts and parent destruction are only queued for the window's
// own thread, while input goes to ApplyInput, which is called without the lock.
void Receive(int socketFd) {
  for (;;) {
    Packet packet{};
    const ssize_t length = recv(socketFd, &packet, sizeof packet, 0);
    // A datagram of the wrong size and an interrupted call are skipped; any other receive error
    // ends the thread.
    if (length != static_cast<ssize_t>(sizeof packet)) {
      if (length < 0 && errno != EINTR) return;
      continue;
    }
    HWND hwnd = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(packet.hwnd));
    const auto kind = static_cast<RemoteKind>(packet.kind);
    if (kind == RemoteKind::Post || kind == RemoteKind::DestroyFromParent) {
      const UINT message = kind == RemoteKind::Post ? packet.message : kDestroyFromParentMessage;
      // One lock spans the lookup and the post, so the window cannot vanish in between. A packet
      // for a window that is already gone is dropped silently.
      std::lock_guard<std::mutex> guard(User().lock);
      WindowRecord* window = FindLocalWindow(hwnd);
      if (window) PostToQueueLocked(window->threadId, hwnd, message, packet.wParam, packet.lParam);
    } else {
      ApplyInput(hwnd, kind, packet.message, packet.wParam, packet.lParam);
    }
  }
}

}  // namespace

void PublishWindow(const WindowRecord& window, const RECT& client) {
  std::error_code error;
  std::filesystem::create_directories(WindowsFolder(), error);
  const std::string path = WindowFile(window.handle);
  const std::string temporary = path + ".new";
  {
    // The inner block closes the stream, and so flushes it, before the rename. Readers then find
    // either the old record or the complete new one, never half of it.
    std::ofstream out(temporary, std::ios::trunc);
    out << "hwnd=" << reinterpret_cast<ULONG_PTR>(window.handle) << "\npid=" << getpid()
        << "\nstart=" << OwnStartTime() << "\nclass=" << Flatten(window.className)
        << "\ntitle=" << Flatten(window.title) << "\nstyle=" << window.style
        << "\nparent=" << reinterpret_cast<ULONG_PTR>(window.parent) << "\nrect=" << window.rect.left << " "
        << window.rect.top << " " << window.rect.right << " " << window.rect.bottom << "\nclient=" << client.left
        << " " << client.top << " " << client.right << " " << client.bottom << "\n";
  }
  // The plain rename, which replaces the old record (not the runtime's,
  // which refuses an existing name).
  (std::rename)(temporary.c_str(), path.c_str());
}

void UnpublishWindow(HWND hwnd) { std::remove(WindowFile(hwnd).c_str()); }

namespace {

// Collects the records of other live processes and deletes those of dead ones on the way. If the
// folder does not exist, the error code absorbs the failure and the result is empty.
std::vector<PublishedWindow> PublishedOfOthers() {
  std::vector<PublishedWindow> windows;
  std::error_code error;
  const DWORD self = static_cast<DWORD>(getpid());
  for (const auto& entry : std::filesystem::directory_iterator(WindowsFolder(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.find('.') != std::string::npos) continue;
    PublishedWindow window;
    unsigned long long startTime = 0;
    if (!ReadPublished(entry.path().string(), window, startTime) || window.processId == self) continue;
    if (!ProcessRunning(window.processId, startTime)) {
      std::filesystem::remove(entry.path(), error);  // left by a process that died
      continue;
    }
    windows.push_back(window);
  }
  // Directory order is unspecified. Sorting by handle groups the windows by process id, then by
  // index within the process.
  std::sort(windows.begin(), windows.end(), [](const PublishedWindow& a, const PublishedWindow& b) {
    return reinterpret_cast<ULONG_PTR>(a.handle) < reinterpret_cast<ULONG_PTR>(b.handle);
  });
  return windows;
}

}  // namespace

// A child made under another process's window has its parent recorded and drops out here, although
// its own process keeps it in topLevel.
std::vector<PublishedWindow> RemoteWindows() {
  std::vector<PublishedWindow> windows = PublishedOfOthers();
  windows.erase(std::remove_if(windows.begin(), windows.end(), [](const PublishedWindow& w) { return w.parent; }),
                windows.end());
  return windows;
}

std::vector<PublishedWindow> RemoteChildren(HWND parent) {
  std::vector<PublishedWindow> windows = PublishedOfOthers();
  windows.erase(std::remove_if(windows.begin(), windows.end(),
                               [&](const PublishedWindow& w) { return !w.parent || (parent && w.parent != parent); }),
                windows.end());
  return windows;
}

// The record of a dead process counts as no window, even while its file still exists. `window` may
// have been filled in although the result is false.
bool ReadRemoteWindow(HWND hwnd, PublishedWindow& window) {
  unsigned long long startTime = 0;
  return ReadPublished(WindowFile(hwnd), window, startTime) && ProcessRunning(window.processId, startTime);
}

bool RemoteWindowExists(HWND hwnd) {
  PublishedWindow window;
  return ReadRemoteWindow(hwnd, window);
}

// True means that the datagram was handed to the target's inbox, not that the window has handled
// it. The target process is taken from the handle itself.
bool SendRemote(HWND hwnd, RemoteKind kind, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!RemoteWindowExists(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  const int socketFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socketFd < 0) return false;
  sockaddr_un address;
  const socklen_t length = InboxAddress(ProcessOfWindow(hwnd), address);
  Packet packet{static_cast<uint32_t>(kind), message, reinterpret_cast<ULONG_PTR>(hwnd), wParam,
                static_cast<int64_t>(lParam)};
  const bool sent = sendto(socketFd, &packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&address), length) ==
                    static_cast<ssize_t>(sizeof packet);
  close(socketFd);
  if (!sent) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return sent;
}

// The socket is bound before the thread starts, so datagrams that arrive in between wait in it. If
// socket or bind fails, the process stays without an inbox, since the once flag prevents another
// attempt.
void StartRemoteInbox() {
  static std::once_flag once;
  std::call_once(once, [] {
    const int socketFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) return;
    sockaddr_un address;
    const socklen_t length = InboxAddress(static_cast<DWORD>(getpid()), address);
    if (bind(socketFd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      close(socketFd);
      return;
    }
    std::thread(Receive, socketFd).detach();
  });
}

}  // namespace Platform
