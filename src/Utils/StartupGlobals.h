// Process-wide objects set up before the program's entry, in one fixed
// order, and destroyed in the reverse order at exit.
//
// Each object is a row of one ordered list, keyed by its Position below.
// A library adds its rows with AddRow from a function of its own (Utils:
// AddFoundationRows); the program's start-up file calls those functions and
// then Run from one static initialiser. The explicit calls keep every row's
// code in the link, and Utils needs to know nothing of the libraries above
// it. Run constructs the rows by position (rows of one position in the order
// they were added) and registers Shutdown with atexit, which destroys them
// in the reverse order.
//
// The objects themselves live in Global<T> holders: constant-initialised
// storage that a row constructs. An object used before its row ran (by a
// test that never calls Run, or by an earlier static initialiser) is built
// at that first use instead.
#pragma once

#include <new>
#include <utility>

namespace Startup {

enum Position {
  SmokeParticleEffectName = 1,
  VehicleGroupsRandomEngine,
  CarSystemRandomEngine,
  CarsVisibilityCallback,
  DebugOverlayPointer,
  HeadRotationRandomEngine,
  DebugFontPointer,
  LanguageTable,
  CrashReportApplicationString,
  WallpaperRunValueName,
  SettingsString,
  OnScreenMessagesPointer,
  SquareRootTables,
  TuningFileErrorText,
  Logs,  // CExternLog, then MainLog
  MaterialMap,
  DeviceStateManagerPointer,
  GeometrySortTable,
  TextureHashTable,
  TextureBookkeepingPointer,
  MainStoragePointer,
  EffectManagerPointer,
  FreeCameraPointer,
  DirectInputMousePointers,
  SoundObjectList,
  EffectLuaTables,
  RenderTargetDepthCache,
  BlurRenderList,
  ScenePackSchema,
};

using Action = void (*)();

// Adds a row at its position; destroy may be null.
void AddRow(Position position, Action construct, Action destroy);
// Constructs every row added and not yet constructed, in position order.
void Run();
// Destroys the constructed rows in the reverse order of their construction.
void Shutdown();

// Adds the rows of the engine foundation: the three random engines, the
// square-root tables, the logs and the main storage pointer.
void AddFoundationRows();

// Storage for one process-wide object, constructed by its row or at its
// first use, whichever comes first.
template <class T>
class Global {
 public:
  constexpr Global() : m_none(), m_bConstructed(false) {}
  ~Global() {}
  Global(const Global&) = delete;
  Global& operator=(const Global&) = delete;

  template <class... Args>
  void Construct(Args&&... args) {
    if (m_bConstructed) return;
    new (&m_object) T(std::forward<Args>(args)...);
    m_bConstructed = true;
  }
  void Destroy() {
    if (!m_bConstructed) return;
    m_bConstructed = false;
    m_object.~T();
  }
  bool IsConstructed() const { return m_bConstructed; }
  // The object's address, whether it is constructed yet or not.
  T* Address() { return &m_object; }

  T* Get() {
    if (!m_bConstructed) Construct();
    return &m_object;
  }
  T* operator->() { return Get(); }
  T& operator*() { return *Get(); }
  operator T*() { return Get(); }

 private:
  union {
    char m_none;
    T m_object;
  };
  bool m_bConstructed;
};

}  // namespace Startup
