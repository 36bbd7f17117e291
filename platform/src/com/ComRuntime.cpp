// COM: per-thread initialisation counts and the class table.
#include <windows.h>
#include <objbase.h>

#include "audio/DirectShow.h"

#include <mutex>
#include <vector>

namespace {

thread_local int t_initCount = 0;
// Meaningful only while t_initCount is above 0; the next first initialisation replaces it.
thread_local DWORD t_model = 0;

struct ComClass {
  CLSID clsid;
  std::function<HRESULT(REFIID, void**)> create;
};

std::mutex& ClassLock() {
  // Allocated on first use and not destroyed, so registration works during static construction and
  // destruction in other files.
  static auto* lock = new std::mutex;
  return *lock;
}

std::vector<ComClass>& Classes() {
  static auto* classes = new std::vector<ComClass>;
  return *classes;
}

}  // namespace

namespace Platform {

// Replaces an earlier entry for the same class, which keeps one entry per CLSID. An empty function
// just removes the class.
void RegisterComClass(const CLSID& clsid, std::function<HRESULT(REFIID, void**)> create) {
  std::lock_guard<std::mutex> guard(ClassLock());
  auto& classes = Classes();
  for (auto it = classes.begin(); it != classes.end(); ++it) {
    if (it->clsid == clsid) {
      classes.erase(it);
      break;
    }
  }
  if (create) classes.push_back({clsid, std::move(create)});
}

}  // namespace Platform

// Nested calls must ask for the same model; they return S_FALSE yet still count, so they need
// their own CoUninitialize.
extern "C" HRESULT WINAPI CoInitializeEx(LPVOID, DWORD dwCoInit) {
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (t_initCount > 0 && model != t_model) return RPC_E_CHANGED_MODE;
  t_model = model;
  return t_initCount++ == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

extern "C" void WINAPI CoUninitialize(void) {
  if (t_initCount > 0) --t_initCount;
}

extern "C" HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  // The function is copied out and called after the lock is released, as it may itself register or
  // create classes and the mutex is not recursive.
  std::function<HRESULT(REFIID, void**)> create;
  {
    std::lock_guard<std::mutex> guard(ClassLock());
    for (const ComClass& c : Classes())
      if (c.clsid == rclsid) create = c.create;
  }
  if (create) return create(riid, ppv);
  // Reached only without a registered entry, so a registration overrides this built-in class.
  if (rclsid == CLSID_FilterGraph) return Platform::Audio::CreateFilterGraph(riid, ppv);
  return REGDB_E_CLASSNOTREG;
}
