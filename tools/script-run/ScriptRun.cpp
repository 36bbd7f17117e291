// Starts a unit controller on one scene pack (and any more packs loaded
// into the same scene) and one population script as the town does, runs
// virtual frames of 1/30 s (units, then the script's frame), prints the log
// and, at the end, the units.
#include <Engine/EffectManager.h>

#include <d3d9.h>
#include <platform/paths.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Log.h"
#include "LuaProxy.h"
#include "Scene.h"
#include "Storage.h"
#include "Timer.h"
#include "ToolDevice.h"
#include "TuningControl.h"
#include "UnitController.h"
#include "UnitManager.h"

namespace {

// Prints what the log gained since the last call.
void FlushLog() {
  // The log text is taken by reference and emptied after it is written, which is what makes the
  // next call start at new text. Flushing stdout here shows each frame's log at once.
  std::string& text = MainLog->m_strText;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  text.clear();
}

// Each unit is the global of its name: prints those names, sorted.
void PrintUnitNames(lua_State* L) {
  // Indexing a userdata can raise a Lua error, so the test runs inside pcall and a value that
  // fails it is skipped. The names come back joined into one string, which leaves a single result
  // to read from the stack.
  const char* code =
      "local names = {}\n"
      "for name, value in pairs(_G) do\n"
      "  local ok, unit = pcall(function() return type(value) == 'userdata' and value.GetRootDummyName ~= nil end)\n"
      "  if ok and unit then names[#names + 1] = name end\n"
      "end\n"
      "table.sort(names)\n"
      "return table.concat(names, '\\n')\n";
  // The chunk leaves either its result or an error message on the stack. Restoring the saved top
  // removes whichever it was.
  const int top = lua_gettop(L);
  if (luaL_dostring(L, code) == 0 && lua_isstring(L, -1)) {
    const std::string names = lua_tostring(L, -1);
    size_t start = 0;
    // Splits at the line breaks. For "a\nb" the first pass prints a and moves start to 2; the
    // second finds no break, takes the end of the string as 3 and sets start to 4, which ends the
    // loop. An empty string prints nothing.
    while (start < names.size()) {
      size_t end = names.find('\n', start);
      if (end == std::string::npos) end = names.size();
      std::printf("unit %s\n", names.substr(start, end - start).c_str());
      start = end + 1;
    }
  }
  lua_settop(L, top);
}

int Usage() {
  std::fprintf(stderr,
               "usage: script-run PACK SCRIPT [--surface NAME] [--frames N] [--pack MORE]... [--tuning FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string surfaceName, tuningFile;
  std::vector<std::string> morePacks;
  int frames = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    // Options come in pairs of name and value, so a last word without a partner is refused before
    // its name is looked at.
    if (i + 1 >= argc) return Usage();
    if (option == "--surface")
      surfaceName = argv[++i];
    else if (option == "--frames")
      frames = std::atoi(argv[++i]);
    else if (option == "--pack")
      morePacks.push_back(argv[++i]);
    else if (option == "--tuning")
      tuningFile = argv[++i];
    else
      return Usage();
  }
  if (!std::getenv("PLATFORM_ROOT")) {
    // mkdtemp replaces the six X characters in place, so afterwards the string holds the name of
    // the new directory. A root already set in the environment is left alone.
    std::string pattern = (std::filesystem::temp_directory_path() / "script-run-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 2;
    setenv("PLATFORM_ROOT", pattern.c_str(), 1);
  }
  TimeMode = 1;
  // The timer is set up before the scene and the controller exist. At this step, --frames 90
  // covers three virtual seconds.
  GetGlobalTimer()->SetSpeed(1.0f / 30.0f);

  const std::filesystem::path pack = std::filesystem::absolute(argv[1]);
  const std::filesystem::path script = std::filesystem::absolute(argv[2]);
  Storage::CDiskStorage packFolder, scriptFolder;
  packFolder.SetRoot(Platform::WindowsPath(pack.parent_path().string()).c_str());
  scriptFolder.SetRoot(Platform::WindowsPath(script.parent_path().string()).c_str());
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  storage->AddStorage(&scriptFolder, true);
  storage->AddStorage(&packFolder, true);

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = StartToolEngine(d3d, 320, 240, "script-run");
  if (!device) return 1;

  int result = 0;
  {
    // Locals are destroyed in reverse order, so the tuning goes before the scene, and both are
    // gone before the device is released below.
    Scene scene(device);
    const std::string packName = pack.filename().string();
    if (scene.ParseScenePack(packName) == 0) {
      std::fprintf(stderr, "script-run: cannot load %s\n", packName.c_str());
      result = 1;
    } else {
      scene.LoadScenePack(packName, nullptr);
      for (const std::string& more : morePacks) {
        // Only the file name is used and the folder of an extra pack is not registered, so the
        // name must be found through the storages added above.
        const std::string name = std::filesystem::path(more).filename().string();
        if (scene.ParseScenePack(name) == 0) {
          std::fprintf(stderr, "script-run: cannot load %s\n", name.c_str());
          // The loop goes on after a failure so that each pack that cannot be loaded is named. The
          // non-zero result then keeps the frames from running.
          result = 1;
        } else {
          scene.LoadScenePack(name, nullptr);
        }
      }
      TuningControl tuning;
      if (!tuningFile.empty()) {
        std::ifstream lines(tuningFile);
        if (!lines) {
          std::fprintf(stderr, "script-run: cannot read %s\n", tuningFile.c_str());
          result = 1;
        }
        for (std::string line; std::getline(lines, line);) {
          // A file with Windows line ends leaves a carriage return on each line, which must not
          // reach the parser.
          if (!line.empty() && line.back() == '\r') line.pop_back();
          tuning.GetLoader().ParseLine(line);
        }
      }
      auto controller = std::make_unique<UnitController>();
      const std::string scriptName = script.filename().string();
      // A named surface must be a geometry object of the loaded scene and starts the controller
      // through Init. Without a name only the Lua state is set up, with no surface.
      if (!surfaceName.empty()) {
        GeomObject* surface = scene.GetGeomObject(surfaceName);
        if (!surface) {
          std::fprintf(stderr, "script-run: no GeomObject \"%s\" in the pack\n", surfaceName.c_str());
          result = 1;
        } else {
          controller->Init(&scene, &tuning, surface, scriptName);
        }
      } else {
        controller->InitLuaState(&scene, &tuning, scriptName, "");
      }
      // Flushed before the result is tested, so that messages logged during a failed start are
      // printed too.
      FlushLog();
      if (result == 0) {
        std::printf("controller %s\n", controller->m_bReady ? "ready" : "not ready");
        // Readiness is tested again before each frame: a controller that stops being ready ends
        // the run early, and the exit code becomes 1.
        for (int frame = 0; frame < frames && controller->m_bReady; ++frame) {
          GetGlobalTimer()->Update();
          controller->m_pManager->Update(controller->m_pLuaState);
          controller->m_pProxy->Render(controller->m_pLuaState);
          FlushLog();
        }
        if (!controller->m_bReady) result = 1;
        if (controller->m_pManager) {
          std::printf("units %zu\n", controller->m_pManager->m_Units.size());
          PrintUnitNames(controller->m_pLuaState);
        }
      }
      // The controller was given pointers to the scene and the tuning, so it is destroyed while
      // both still exist. The flush after it prints what the teardown logged.
      controller.reset();
      FlushLog();
    }
  }

  EffectManager::Destroy();
  DeviceStateManager::Destroy();
  device->Release();
  d3d->Release();
  storage->RemoveStorage(&packFolder);
  storage->RemoveStorage(&scriptFolder);
  return result;
}
