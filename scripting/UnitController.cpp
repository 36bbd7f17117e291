/*
 * Hosts the Lua state that drives the units: it creates the state, exposes the engine objects,
 * runs the scripts and finally takes everything down. Init derives the surface file name and
 * passes on to InitLuaState, which fixes the order: bindings and globals first, then the utility
 * script, the main script, the proxy's init, the walk surface and last the manager's Init as a
 * coroutine. The surface step reads globals that the scripts may set, so it has to follow them.
 * The text of the main script is kept so that errors raised later can be shown with their source
 * lines.
 */
#include "UnitController.h"

#include <luabind/luabind.hpp>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <regex>

#include "GeomObject.h"
#include "Log.h"
#include "LuaArgs.h"
#include "LuaCalls.h"
#include "EngineClasses.h"
#include "LuaClass.h"
#include "LuaObject.h"
#include "LuaProxy.h"
#include "LuaScene.h"
#include "Mesh.h"
#include "Scene.h"
#include "Storage.h"
#include "TuningControl.h"
#include "Unit.h"
#include "UnitManager.h"

namespace {

const std::chrono::steady_clock::time_point g_ProcessStart = std::chrono::steady_clock::now();

// os.clock as the Windows runtime's clock: wall-clock seconds since the
// process started.
int ProcessClock(lua_State* L) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - g_ProcessStart;
  lua_pushnumber(L, elapsed.count());
  return 1;
}

int ToLog(lua_State* L) {
  if (lua_gettop(L) == 0) {
    LogPrintf(MainLog, "<%s>\n", lua_typename(L, LUA_TNONE));
    return 0;
  }
  // Numbers pass lua_isstring too and are printed as text; other types appear as their type name.
  // Only the topmost argument is logged.
  if (lua_isstring(L, -1))
    LogPrintf(MainLog, "%s\n", lua_tostring(L, -1));
  else
    LogPrintf(MainLog, "<%s>\n", lua_typename(L, lua_type(L, -1)));
  lua_pop(L, 1);
  return 0;
}

int DebugBreak(lua_State*) { return 0; }

int DofileFromStorage(lua_State* L) {
  std::string name;
  if (!PopString(L, &name)) {
    LogPrintf(MainLog, "Error at UnitController::RunLuaFiles failed to open file '%s'\n", "");
    if (lua_gettop(L) > 0) lua_pop(L, 1);
    return 0;
  }
  // A file that fails is logged by RunLuaFiles but raises no Lua error, so the calling script
  // carries on.
  UnitController::RunLuaFiles(L, name, nullptr);
  return 0;
}

// rand() in single precision scaled into the whole float range.
double RandomSeed() {
  const float scaled = static_cast<float>(rand()) * 1.0384909e34f;
  return static_cast<double>(scaled - 1.1754944e-38f);
}

// Truncated toward zero; values past the int range (and NaN) are clamped so
// the conversion stays defined.
int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (value >= static_cast<double>(INT_MAX - 1)) return INT_MAX - 1;
  return static_cast<int>(value);
}

}  // namespace

UnitController::~UnitController() {
  lua_State* L = m_pLuaState;
  if (!L) return;
  if (m_pProxy) {
    // The proxy is looked up through Lua first, because a nil result means it is no longer live
    // and must not be deleted again here. MakeInert gets the pointer while it is still valid,
    // before the delete.
    LuaClassBase::PushUserdata(L, m_pProxy);
    const bool live = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (live) {
      m_pProxy->DeleteScene();
      LuaClassBase::MakeInert(L, m_pProxy, false);
      delete m_pProxy;
    }
    m_pProxy = nullptr;
  }
  // The manager pointer is dropped, not deleted. The state is closed last, since the steps before
  // it still use it.
  m_pManager = nullptr;
  m_pLuaState = nullptr;
  ReleaseLuaBindings(L);
  lua_close(L);
}

void UnitController::Init(Scene* scene, TuningControl* tuning, GeomObject* surfaceObject,
                          const std::string& scriptName) {
  m_pSurfaceObject = surfaceObject;
  // A surface object named Plane01 gives "Plane01.bin". The object must not be null.
  m_SurfaceFileName = FormatString("%s.bin", surfaceObject->GetName().c_str());
  InitLuaState(scene, tuning, scriptName, m_SurfaceFileName);
}

bool UnitController::InitLuaState(Scene* scene, TuningControl* tuning, const std::string& scriptName,
                                  const std::string& surfaceFileName) {
  m_pScene = scene;
  // A unit scene that was set earlier is kept; otherwise the main scene serves for the units too.
  if (!m_pUnitScene) m_pUnitScene = scene;
  m_ScriptName = scriptName;
  m_SurfaceFileName = surfaceFileName;
  m_bReady = false;

  lua_State* L = luaL_newstate();
  if (!L) {
    m_pLuaState = nullptr;
    return false;
  }
  const int height = lua_gettop(L);
  luaL_openlibs(L);
  lua_getglobal(L, "os");
  if (lua_istable(L, -1)) {
    lua_pushcfunction(L, &ProcessClock);
    lua_setfield(L, -2, "clock");
  }
  lua_pop(L, 1);
  lua_getglobal(L, "math");
  lua_getfield(L, -1, "randomseed");
  // The seed comes from rand(), so the scripts' random sequence follows the seeding of the C
  // generator.
  lua_pushnumber(L, RandomSeed());
  lua_call(L, 1, 0);
  lua_pop(L, 1);
  CheckStackSize(L, height, "InitLuaState");
  // Stored before the steps that can fail, so that the destructor closes the state after an early
  // return as well.
  m_pLuaState = L;

  LuaClass<lua_Proxy>::Register(L);
  m_pProxy = LuaClass<lua_Proxy>::Create(L);
  if (!m_pProxy) return false;
  // Pops the proxy that Create left on the stack; the global also keeps it reachable for the
  // garbage collector.
  lua_setglobal(L, "Proxy");

  LuaClass<lua_Scene>::Register(L);
  LuaClass<lua_Object>::Register(L);
  LuaClass<lua_GeomObject>::Register(L);

  m_pProxy->m_pScene = m_pScene;
  m_pProxy->m_pTuningControl = tuning;

  // Must precede the globals below: luabind can convert the scene and tuning pointers only once
  // their classes are registered.
  RegisterLuaBindings(L);
  {
    luabind::object globals = luabind::globals(L);
    globals["UnitScene"] = m_pUnitScene;
    if (tuning)
      globals["Ctrl"] = tuning;
    else
      globals["Ctrl"] = luabind::object();
  }

  for (const NamedScene& named : m_NamedScenes)
    m_pProxy->m_SceneEntries.push_back({named.m_pScene, nullptr, named.m_Name, LUA_NOREF});

  LuaClass<CUnit>::Register(L);
  LuaClass<UnitManager>::Register(L);
  m_pManager = LuaClass<UnitManager>::Create(L);
  if (!m_pManager) return false;
  lua_setglobal(L, "Manager");
  m_pManager->SetScene(m_pUnitScene);
  // The manager gets the address of the surface while it is still empty; InitRegularNet fills the
  // same object later.
  m_pManager->SetSurface(&m_WalkSurface);

  lua_register(L, "_ToLog", &ToLog);
  lua_register(L, "_DebugBreak", &DebugBreak);
  lua_register(L, "dofileFromStorage", &DofileFromStorage);

  // The utility script runs first so that the main script can use what it defines. The result of
  // InitRegularNet is not checked, so the manager's Init runs even without a surface, and m_bReady
  // is set only if that succeeds.
  if (!RunLuaFiles(L, "UnitUtil.lua", nullptr)) return false;
  if (!RunLuaFiles(L, m_ScriptName, &m_ScriptText)) return false;
  if (!m_pProxy->RunInit(L)) return false;
  if (m_bUseWalkSurface) InitRegularNet(L);
  const bool ready = RunManagerInit();
  if (ready) m_bReady = true;
  return ready;
}

RegularNet::Key UnitController::SurfaceKey(GeomObject* surfaceObject) {
  RegularNet::Key key = {0xAAAAAAAAu, 0xBBBBBBBBu, 0xCCCCCCCCu};
  if (!surfaceObject) return key;
  for (size_t index = 0; index < surfaceObject->GetNumMeshes(); ++index) {
    if (index > 0) return {0, 0, 0};
    Mesh* mesh = surfaceObject->GetMesh(static_cast<unsigned>(index));
    std::vector<uint32_t> positions(static_cast<size_t>(mesh->GetNumVertices()) * 3);
    mesh->GetVertices(positions.data(), static_cast<unsigned>(positions.size() * sizeof(uint32_t)), D3DFVF_XYZ);
    // Folds the raw bits of each coordinate into its own part of the key with XOR. The order of
    // the vertices therefore does not matter, and two equal vertices cancel out.
    for (size_t i = 0; i < positions.size(); i += 3) {
      key.x ^= positions[i];
      key.y ^= positions[i + 1];
      key.z ^= positions[i + 2];
    }
  }
  return key;
}

bool UnitController::InitRegularNet(lua_State* L) {
  // An object given by the caller wins and its name is published to the scripts; otherwise the
  // scripts name the object in UnitSurface.
  if (m_pSurfaceObject) {
    lua_pushstring(L, m_pSurfaceObject->GetName().c_str());
    lua_setglobal(L, "UnitSurface");
  } else {
    lua_getglobal(L, "UnitSurface");
    if (lua_isstring(L, -1) && m_pScene) m_pSurfaceObject = m_pScene->GetGeomObject(lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  if (m_pSurfaceObject) m_pSurfaceObject->SetVisible(false, false);

  lua_getglobal(L, "LoadSurface");
  const bool load = lua_isboolean(L, -1) && lua_toboolean(L, -1);
  lua_pop(L, 1);
  // The file is used only if LoadSurface is the boolean true and loading with the mesh's key
  // succeeds. Any other case goes on to generate the net.
  if (load && m_WalkSurface.m_Net.Load(m_SurfaceFileName, SurfaceKey(m_pSurfaceObject))) {
    m_WalkSurface.m_Net.LinkNeighbours();
    m_WalkSurface.m_Net.GetRandomNode();
    m_WalkSurface.m_bReady = true;
    m_WalkSurface.m_pSurfaceObject = m_pSurfaceObject;
    return true;
  }

  // Nothing writes walk-surface files: SaveSurface is read and ignored.
  lua_getglobal(L, "SaveSurface");
  lua_pop(L, 1);
  int columns = 0, rows = 0;
  lua_getglobal(L, "WidthCells");
  if (lua_isnumber(L, -1)) columns = TruncateToInt(lua_tonumber(L, -1));
  lua_pop(L, 1);
  lua_getglobal(L, "HeightCells");
  if (lua_isnumber(L, -1)) rows = TruncateToInt(lua_tonumber(L, -1));
  lua_pop(L, 1);

  if (!m_pSurfaceObject) {
    LogPrintf(MainLog, "Error while initializing units. \"UnitSurface\" was not set.\n");
    LogPrintf(MainLog, "\tSet value like UnitSurface = \"Plane01\";.\n");
    return false;
  }
  // If either count is missing, both come from the bounding box: a surface of 255 by 128 with cell
  // size 10 gives 25 columns and 12 rows.
  if (rows < 1 || columns < 1) {
    float cellSize = 10.0f;
    lua_getglobal(L, "CellSize");
    if (lua_isnumber(L, -1)) cellSize = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    const D3DXVECTOR3 max = m_pSurfaceObject->GetBoundingBoxMax(false);
    const D3DXVECTOR3 min = m_pSurfaceObject->GetBoundingBoxMin(false);
    if (cellSize > 0.0f) {
      const float factor = 1.0f / cellSize;
      columns = TruncateToInt((max.x - min.x) * factor);
      rows = TruncateToInt((max.y - min.y) * factor);
    }
  }
  LogPrintf(MainLog, "Generating surface %s at UnitController::InitRegularNet.\n", m_SurfaceFileName.c_str());
  return m_WalkSurface.Generate(m_pSurfaceObject, columns, rows);
}

bool UnitController::RunLuaFiles(lua_State* L, const std::string& fileName, std::vector<char>* keptText) {
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->Open(fileName.c_str());
  if (!file) {
    LogPrintf(MainLog, "Error at UnitController::RunLuaFiles failed to open file '%s'\n", fileName.c_str());
    return false;
  }
  const unsigned size = file->GetSize();
  // The extra byte holds the terminating zero that luaL_loadstring needs. A short read shrinks the
  // buffer, and an empty file becomes an empty chunk.
  std::vector<char> buffer(size + 1, 0);
  const unsigned read = size ? file->Read(buffer.data(), size) : 0;
  buffer.resize(read + 1);
  buffer[read] = 0;
  storage->Close(file);
  // Copied before the script runs, so the text is there even if the script fails.
  if (keptText) *keptText = buffer;
  const int top = lua_gettop(L);
  if (luaL_loadstring(L, buffer.data()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
    ReportLuaError(fileName, buffer, ErrorText(L, -1));
    lua_settop(L, top);
    return false;
  }
  lua_settop(L, top);
  return true;
}

bool UnitController::RunManagerInit() {
  lua_State* L = m_pLuaState;
  PushCoroutineFunction(L, "create");
  lua_getglobal(L, "Manager");
  lua_getfield(L, -1, "Init");
  // Removes the Manager table from under its Init function, leaving coroutine.create with just the
  // function as its argument.
  lua_remove(L, -2);
  if (lua_pcall(L, 1, 1, 0) != 0) {
    LogPrintf(MainLog, "LUA: %s\n", ErrorText(L, -1));
    lua_pop(L, 1);
    return false;
  }
  lua_setglobal(L, "Manager_Coroutine");
  const int h = lua_gettop(L);
  PushCoroutineFunction(L, "resume");
  lua_getglobal(L, "Manager_Coroutine");
  // Manager is passed to resume as the first argument of Init, its self.
  lua_getglobal(L, "Manager");
  if (lua_pcall(L, 2, LUA_MULTRET, 0) != 0) {
    LogPrintf(MainLog, "LUA: %s\n", ErrorText(L, -1));
    lua_settop(L, h);
    return false;
  }
  // An error inside a coroutine does not make pcall fail: resume returns false and a message, two
  // values. An Init that yields counts as success.
  if (lua_gettop(L) - h == 2 && lua_isboolean(L, h + 1) && !lua_toboolean(L, h + 1)) {
    LogPrintf(MainLog, "Error in UnitManager:Init()\n");
    ReportLuaError(m_ScriptName, m_ScriptText, ErrorText(L, h + 2));
    lua_settop(L, h);
    return false;
  }
  lua_settop(L, h);
  return true;
}

void UnitController::ReportLuaError(const std::string& scriptName, const std::vector<char>& scriptText,
                                    const std::string& message) {
  LogPrintf(MainLog, "[%s] %s\n", scriptName.c_str(), message.c_str());
  static const std::regex kLineNumber(".*:(\\d+):.*");
  std::smatch match;
  if (!std::regex_match(message, match, kLineNumber)) return;
  const long line = std::strtol(match[1].str().c_str(), nullptr, 10);
  const std::string suffix = FormatString(" <<<---%s", message.substr(message.rfind(':') + 1).c_str());
  // The text up to its terminating zero byte.
  const std::string text(scriptText.data(), strnlen(scriptText.data(), scriptText.size()));
  for (long j = line - 2; j <= line + 2; ++j) {
    if (j < 1) continue;
    size_t start = 0;
    // Skips j - 1 line breaks, each a "\r\n" pair. A line past the end of the text is printed
    // empty.
    for (long k = 1; k < j && start != std::string::npos; ++k) {
      start = text.find("\r\n", start);
      if (start != std::string::npos) start += 2;
    }
    std::string lineText;
    if (start != std::string::npos) {
      const size_t end = text.find("\r\n", start);
      lineText = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    LogPrintf(MainLog, "%u: %s%s\n", static_cast<unsigned>(j), lineText.c_str(), j == line ? suffix.c_str() : "");
  }
}

namespace {

// 255 at 1 or more, v x 255 + 0.5 truncated above 0, else 0.
DWORD AmbientByte(float value) {
  if (value >= 1.0f) return 255;
  return value > 0.0f ? static_cast<DWORD>(static_cast<int>(value * 255.0f + 0.5f)) : 0;
}

}  // namespace

void UnitController::SetAmbientColor(float r, float g, float b, float a) {
  if (!m_pManager) return;
  // Packed as alpha, red, green, blue from the high byte down: a = 1, r = 0.5 and the rest 0 give
  // 0xFF800000.
  const D3DCOLOR color = AmbientByte(a) << 24 | AmbientByte(r) << 16 | AmbientByte(g) << 8 | AmbientByte(b);
  // Reaches the units present at the time of the call; units created later do not get the colour
  // from here.
  for (CUnit* unit : m_pManager->m_Units) {
    if (!unit || !unit->m_pGeomObject) continue;
    unit->m_pGeomObject->m_AmbientColor = color;
    unit->m_pGeomObject->m_bAmbientEnabled = true;
  }
}
