// Named kernel objects shared by the processes of the machine.
#include "kernel/SharedObjects.h"

#include <platform/paths.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Platform {

// Written to the ".state" file byte for byte, so every process must agree on this layout: four
// single bytes and a 32-bit number, 8 bytes in all.
struct SharedObjectFile::State {
  char kind = 0;
  uint8_t manualReset = 0;
  uint8_t signaled = 0;
  uint8_t reserved = 0;
  uint32_t ownerProcess = 0;  // a mutex's owner while owned
};

namespace {

std::string ObjectsFolder() { return MachineRoot() + "/Objects"; }

// Object names are case-sensitive and may hold any character but '\0'.
std::string Escape(const std::string& name) {
  static const char digits[] = "0123456789abcdef";
  std::string escaped;
  // The unsigned type keeps c >> 4 within 0 to 15. "a/b" becomes "a%2fb". Since '%' is escaped too
  // (as "%25"), two different names cannot give the same file, and since '.' is escaped, no name
  // can reach ".lock".
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += digits[c >> 4];
      escaped += digits[c & 15];
    }
  }
  return escaped;
}

int OpenFile(const std::string& path) { return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }

// Serialises opening and the last close across the machine.
class FolderLock {
 public:
  FolderLock() {
    std::error_code error;
    std::filesystem::create_directories(ObjectsFolder(), error);
    fd_ = OpenFile(ObjectsFolder() + "/.lock");
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    // Closing the descriptor drops the lock, as nothing else shares this open file.
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

// Makes a read-change-write of the state record one step among processes. The lock belongs to the
// open file, so it does not keep apart threads that use the same SharedObjectFile.
class StateLock {
 public:
  explicit StateLock(int fd) : fd_(fd) { flock(fd_, LOCK_EX); }
  ~StateLock() { flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<SharedObjectFile> SharedObjectFile::Open(const std::string& name, Kind kind, bool create,
                                                         bool manualReset, bool initial, OpenResult& result) {
  std::unique_ptr<SharedObjectFile> object(new SharedObjectFile);
  FolderLock folder;  // released before a failed object closes (which locks again)
  object->base_ = ObjectsFolder() + "/" + Escape(name);
  object->refFd_ = OpenFile(object->base_ + ".ref");
  object->stateFd_ = OpenFile(object->base_ + ".state");
  if (object->refFd_ < 0 || object->stateFd_ < 0) {
    result = OpenResult::Failed;
    return nullptr;
  }
  // Each holder keeps a shared lock on the ".ref" file, so an exclusive lock is refused exactly
  // when somebody holds the name. When it is granted, the files may still be there from earlier
  // holders, but their content is stale.
  const bool held = flock(object->refFd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  State state;
  if (!held) {
    if (!create) {
      result = OpenResult::NotFound;
      return nullptr;
    }
    // Nobody holds the name: a fresh object.
    state.kind = kind;
    state.manualReset = manualReset ? 1 : 0;
    state.signaled = initial ? 1 : 0;
    // Overwrites whatever an earlier life of the name left behind, including the process number of
    // an owner that died, so a fresh mutex is not reported as abandoned.
    object->WriteState(state);
    if (kind == Mapping) truncate(object->DataPath().c_str(), 0);
    result = OpenResult::Created;
  } else {
    if (!object->ReadState(state) || state.kind != kind) {
      result = OpenResult::WrongKind;
      return nullptr;
    }
    result = OpenResult::Opened;
  }
  // Turns the probe into the lasting shared lock. Changing a lock's mode is not atomic, but the
  // folder lock keeps other openers out until this is done.
  flock(object->refFd_, LOCK_SH);
  if (kind == Mutex) object->ownFd_ = OpenFile(object->base_ + ".own");
  return object;
}

// Takes the folder lock so that no other process probes the name halfway through the closing.
// Closing the ".ref" file gives up this hold; the files stay on disk, and the next creator resets
// them.
SharedObjectFile::~SharedObjectFile() {
  FolderLock folder;
  if (ownFd_ >= 0) close(ownFd_);
  if (stateFd_ >= 0) close(stateFd_);
  if (refFd_ >= 0) close(refFd_);
}

bool SharedObjectFile::ReadState(State& state) {
  return pread(stateFd_, &state, sizeof state, 0) == static_cast<ssize_t>(sizeof state);
}

void SharedObjectFile::WriteState(const State& state) {
  if (pwrite(stateFd_, &state, sizeof state, 0) != static_cast<ssize_t>(sizeof state)) return;
}

bool SharedObjectFile::ManualReset() {
  State state;
  return ReadState(state) && state.manualReset;
}

// The check and the reset happen under one state lock, so of several processes taking an
// auto-reset event only one gets true. A manual-reset event stays set even with `take`.
bool SharedObjectFile::EventSignaled(bool take) {
  StateLock lock(stateFd_);
  State state;
  if (!ReadState(state) || !state.signaled) return false;
  if (take && !state.manualReset) {
    state.signaled = 0;
    WriteState(state);
  }
  return true;
}

void SharedObjectFile::SetEvent(bool signaled) {
  StateLock lock(stateFd_);
  State state;
  if (!ReadState(state)) return;
  state.signaled = signaled ? 1 : 0;
  WriteState(state);
}

bool SharedObjectFile::TryOwn(bool& abandoned) {
  abandoned = false;
  // This process already has the machine-wide lock. `abandoned` stays false here, so only the call
  // that gained the lock can report a dead owner.
  if (owned_) return true;
  if (ownFd_ < 0 || flock(ownFd_, LOCK_EX | LOCK_NB) != 0) return false;
  owned_ = true;
  StateLock lock(stateFd_);
  State state;
  if (ReadState(state)) {
    // Disown clears this number before it lets go of the lock, so a number found here belongs to
    // an owner that ended without releasing.
    abandoned = state.ownerProcess != 0;
    state.ownerProcess = static_cast<uint32_t>(getpid());
    WriteState(state);
  }
  return true;
}

void SharedObjectFile::Disown() {
  if (!owned_) return;
  {
    // The owner is cleared while the ".own" lock is still held. In the other order the next owner
    // could find the old number and report the mutex as abandoned.
    StateLock lock(stateFd_);
    State state;
    if (ReadState(state)) {
      state.ownerProcess = 0;
      WriteState(state);
    }
  }
  flock(ownFd_, LOCK_UN);
  owned_ = false;
}

}  // namespace Platform
