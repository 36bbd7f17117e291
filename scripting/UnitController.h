// One scripted population: its Lua state, unit manager, proxy and scenes.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "RegularNet.h"
#include "WalkSurface.h"

class GeomObject;
class Scene;
class TuningControl;
class UnitManager;
class lua_Proxy;

class UnitController {
 public:
  struct NamedScene {
    std::string m_Name;
    Scene* m_pScene;
  };

  UnitController() = default;
  // Closes the state: the proxy's teardown first, then lua_close. Every
  // luabind object and tuning link made through the state must be gone.
  ~UnitController();
  UnitController(const UnitController&) = delete;
  UnitController& operator=(const UnitController&) = delete;

  void Init(Scene* scene, TuningControl* tuning, GeomObject* surfaceObject, const std::string& scriptName);
  bool InitLuaState(Scene* scene, TuningControl* tuning, const std::string& scriptName,
                    const std::string& surfaceFileName);
  bool RunManagerInit();
  static bool RunLuaFiles(lua_State* L, const std::string& fileName, std::vector<char>* keptText);
  static void ReportLuaError(const std::string& scriptName, const std::vector<char>& scriptText,
                             const std::string& message);
  // Loads or generates the walk grid of the surface object.
  bool InitRegularNet(lua_State* L);
  // Identifies the geometry a walk-surface file was made from: the XOR of
  // mesh 0's vertex positions, {0, 0, 0} once there is a second mesh.
  static RegularNet::Key SurfaceKey(GeomObject* surfaceObject);
  // The ambient override of every unit's skinned object (not its children),
  // components 0..1 made bytes as A << 24 | R << 16 | G << 8 | B.
  void SetAmbientColor(float r, float g, float b, float a);

  Scene* m_pScene = nullptr;
  Scene* m_pUnitScene = nullptr;
  WalkSurface m_WalkSurface;
  lua_State* m_pLuaState = nullptr;
  UnitManager* m_pManager = nullptr;
  lua_Proxy* m_pProxy = nullptr;
  bool m_bReady = false;
  std::vector<char> m_ScriptText;
  std::string m_ScriptName;
  std::string m_SurfaceFileName;
  GeomObject* m_pSurfaceObject = nullptr;
  std::vector<NamedScene> m_NamedScenes;
  bool m_bUseWalkSurface = true;
};
