// The machine-wide part of named events and mutexes, in the machine root's
// "Objects" folder. Every process that holds the name keeps a shared lock
// on its ".ref" file, so the object exists exactly while some live process
// holds it; the state sits in a small ".state" record changed under a lock,
// and a mutex is owned through a lock on its ".own" file, which the system
// drops when the owning process dies (the next owner sees it abandoned).
#pragma once

#include <platform/wintypes.h>

#include <memory>
#include <string>

namespace Platform {

class SharedObjectFile {
 public:
  enum Kind : char { Event = 'E', Mutex = 'M', Mapping = 'F' };
  enum class OpenResult { Created, Opened, NotFound, WrongKind, Failed };

  // Opens the object of that name, making it when `create` and no process
  // holds it; `initial` is an event's first state.
  static std::unique_ptr<SharedObjectFile> Open(const std::string& name, Kind kind, bool create, bool manualReset,
                                                bool initial, OpenResult& result);
  ~SharedObjectFile();
  SharedObjectFile(const SharedObjectFile&) = delete;
  SharedObjectFile& operator=(const SharedObjectFile&) = delete;

  bool ManualReset();
  // Events: reads the state; `take` resets an auto-reset event it found set.
  bool EventSignaled(bool take);
  void SetEvent(bool signaled);

  // Mutexes: takes the machine-wide ownership when free (true); `abandoned`
  // tells that the previous owner died holding it.
  bool TryOwn(bool& abandoned);
  void Disown();

  // The object's backing file path (file mappings keep their bytes there).
  std::string DataPath() const { return base_ + ".data"; }

 private:
  SharedObjectFile() = default;
  struct State;
  bool ReadState(State& state);
  void WriteState(const State& state);

  std::string base_;
  int refFd_ = -1;
  int stateFd_ = -1;
  int ownFd_ = -1;
  bool owned_ = false;
};

}  // namespace Platform
