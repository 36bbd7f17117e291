/*
 * Runs the script's Proxy functions and answers the calls scripts make on the host. The host
 * enters through RunInit, Render and OnCameraChanged, which share RunFunction: it wraps the named
 * field of the global Proxy in a new coroutine and sorts the outcome into ran, failed or raised.
 * In the other direction, static methods take their arguments off the Lua stack and push results.
 * Scene wrappers are created on first request, published as globals and anchored in the registry
 * until DeleteScene. That teardown uses the stored Lua state, so the state must still be open when
 * the proxy is destroyed.
 */
#include "LuaProxy.h"

#include <algorithm>

#include "LuaArgs.h"
#include "LuaCalls.h"
#include "LuaObject.h"
#include "LuaScene.h"
#include "TuningControl.h"

const char lua_Proxy::s_LuaName[] = "lua_Proxy";
const MethodEntry<lua_Proxy> lua_Proxy::s_Methods[] = {
    {"GetScene", &lua_Proxy::GetScene},
    {"GetSceneByName", &lua_Proxy::GetSceneByName},
    {"RegisterInCtrl", &lua_Proxy::RegisterInCtrl},
    {"GetCtrlValue", &lua_Proxy::GetCtrlValue},
    {"ValueChanged", &lua_Proxy::ValueChanged},
    {"GetTime", &lua_Proxy::GetTime},
    {"GetElapsedTime", &lua_Proxy::GetElapsedTime},
    {"SendMessage", &lua_Proxy::SendMessage},
    {"", nullptr},
};

namespace {

// The tuning variable's first value, created when missing and marked in use.
float ReadTuningValue(TuningControl* tuning, const std::string& name) {
  // Reading can change the tuning data, since an unknown name adds a leaf. The leaf must hold at
  // least one value for front() to be valid.
  TuningControl::CLeaf* leaf = tuning->FindOrCreateLeaf(name);
  leaf->MarkUsed();
  return leaf->m_Values.front().m_Value;
}

// Pushes global[field] when the global is a table or userdata, else nil.
void PushGlobalField(lua_State* L, const char* global, const char* field) {
  // Either path leaves exactly one value for the caller. The type test comes first because
  // indexing nil or a number would raise a Lua error.
  lua_getglobal(L, global);
  if (lua_istable(L, -1) || lua_isuserdata(L, -1)) {
    lua_getfield(L, -1, field);
    lua_remove(L, -2);
  } else {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
}

}  // namespace

// Sets the global before running the callback, so the callback can read the new value there as
// well as from its argument. Callback errors are logged and go no further.
void LuaCtrlValue::Update(lua_State* L) {
  const int height = lua_gettop(L);
  const float value = ReadTuningValue(m_pTuningControl, m_TuningName);
  lua_pushnumber(L, value);
  lua_setglobal(L, m_LuaName.c_str());
  if (m_bCallOnChange) {
    int h = height;
    PushCoroutineFunction(L, "create");
    lua_getglobal(L, m_CallbackName.c_str());
    if (lua_pcall(L, 1, 1, 0) != 0) {
      LogPrintf(MainLog, "LUA: %s\n", ErrorText(L, -1));
      lua_pop(L, 1);
    } else {
      // The coroutine's global is named after the callback (OnSpeed gives OnSpeed_coroutine), so
      // links that share a callback overwrite each other's.
      const std::string coroutineName = m_CallbackName + "_coroutine";
      lua_setglobal(L, coroutineName.c_str());
      h = lua_gettop(L);
      PushCoroutineFunction(L, "resume");
      lua_getglobal(L, coroutineName.c_str());
      lua_pushnumber(L, value);
      if (lua_pcall(L, 2, LUA_MULTRET, 0) != 0) {
        LogPrintf(MainLog, "LUA: %s\n", ErrorText(L, -1));
      } else if (lua_gettop(L) - h == 2 && lua_isboolean(L, h + 1) && !lua_toboolean(L, h + 1)) {
        // coroutine.resume reports a callback error as false plus a message instead of raising it.
        // With h at 3, false sits at 4 and the message at 5; a callback that returns or yields
        // puts true first.
        LogPrintf(MainLog, "Error while updating ctrl values (coroutine %s).\n", coroutineName.c_str());
        LogPrintf(MainLog, "LUA: %s\n", ErrorText(L, h + 2));
      }
    }
    lua_settop(L, h);
  }
  CheckStackSize(L, height, "LuaCtrlValue::Update");
}

lua_Proxy::lua_Proxy(lua_State* L) : m_pLuaState(L) {}

// Does nothing more after an explicit DeleteScene, because m_bDeleted ends the second call.
lua_Proxy::~lua_Proxy() { DeleteScene(); }

// A kFailed result has already been logged here, while kRaised leaves its text for the caller to
// log. A function that yields counts as kRan, and the next call starts it from the top instead of
// resuming it.
lua_Proxy::RunResult lua_Proxy::RunFunction(lua_State* L, const char* name, bool stopWhenCreateFails,
                                             std::string* error) {
  RunResult result = kRan;
  PushCoroutineFunction(L, "create");
  PushGlobalField(L, "Proxy", name);
  if (lua_pcall(L, 1, 1, 0) != 0) {
    LogPrintf(MainLog, "LUA: %s\n", ErrorText(L, -1));
    result = kFailed;
  }
  // Takes the single result off the stack on both paths. After a failed create that is the error
  // message, so going on to resume it raises a second error and the result stays kFailed.
  lua_setglobal(L, "Proxy_Coroutine");
  const int h = lua_gettop(L);
  if (result == kFailed && stopWhenCreateFails) return result;
  PushCoroutineFunction(L, "resume");
  lua_getglobal(L, "Proxy_Coroutine");
  // Passed as the first argument, so the script function receives Proxy as self.
  lua_getglobal(L, "Proxy");
  if (lua_pcall(L, 2, LUA_MULTRET, 0) != 0) {
    LogPrintf(MainLog, "LUA: %s\n", ErrorText(L, -1));
    result = kFailed;
  } else if (lua_gettop(L) - h == 2 && lua_isboolean(L, h + 1) && !lua_toboolean(L, h + 1)) {
    *error = ErrorText(L, h + 2);
    result = kRaised;
  }
  lua_settop(L, h);
  return result;
}

// An error makes this false; the values Init returns are not looked at.
bool lua_Proxy::RunInit(lua_State* L) {
  std::string error;
  const RunResult result = RunFunction(L, "Init", true, &error);
  if (result == kFailed) return false;
  if (result == kRaised) {
    LogPrintf(MainLog, "LUA: %s\n", error.c_str());
    return false;
  }
  return true;
}

void lua_Proxy::Render(lua_State* L) {
  if (m_pMainSceneWrapper) {
    // Draws from a copy, so a change to m_Wrappers meanwhile cannot invalidate the loop.
    const std::vector<lua_Object*> wrappers = m_pMainSceneWrapper->m_Wrappers;
    for (lua_Object* wrapper : wrappers) wrapper->DrawDebugInfo();
  }
  const int top = lua_gettop(L);
  // The initial 2147483647 means there is no earlier frame to compare with. After that, a top of 5
  // following a 4 logs the line, and 5 becomes the new reference.
  if (m_LastStackTop != 2147483647 && m_LastStackTop != top) LogPrintf(MainLog, "ERROR stack size is changing.");
  m_LastStackTop = top;
  std::string error;
  if (RunFunction(L, "Render", false, &error) == kRaised) LogPrintf(MainLog, "Proxy:Render() failed : %s\n", error.c_str());
  // Cleared after the script has run, so ValueChanged can answer for these names during Render but
  // not carry them into the next one.
  m_ChangedNames.clear();
}

void lua_Proxy::OnCameraChanged(lua_State* L) {
  const int height = lua_gettop(L);
  PushGlobalField(L, "Proxy", "CameraChanged");
  // The handler is optional. Without this test a missing one would reach coroutine.create as nil
  // and log an error at each camera change.
  const bool missing = lua_isnil(L, -1);
  lua_settop(L, height);
  if (missing) return;
  std::string error;
  if (RunFunction(L, "CameraChanged", false, &error) == kRaised) LogPrintf(MainLog, "LUA: %s\n", error.c_str());
  CheckStackSize(L, height, "lua_Proxy::OnCameraChanged");
}

lua_Scene* lua_Proxy::CreateSceneWrapper(lua_State* L, Scene* scene, const std::string& name, int* ref) {
  lua_Scene* wrapper = LuaClass<lua_Scene>::Create(L);
  if (!wrapper) return nullptr;
  // luaL_ref and lua_setglobal each pop one value, so the userdata is duplicated first. The
  // registry reference keeps it from being collected even if a script reassigns the global.
  lua_pushvalue(L, -1);
  *ref = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_setglobal(L, name.c_str());
  wrapper->m_pWrappedScene = scene;
  return wrapper;
}

// With clearMetatable the wrapper is made inert and then deleted; without it the object is left
// alone and just the registry anchor goes.
void lua_Proxy::DeleteSceneWrapper(lua_Scene* wrapper, int ref, bool clearMetatable) {
  if (clearMetatable) {
    LuaClassBase::MakeInert(m_pLuaState, wrapper, true);
    delete wrapper;
  }
  luaL_unref(m_pLuaState, LUA_REGISTRYINDEX, ref);
}

void lua_Proxy::DeleteScene() {
  if (m_bDeleted) return;
  m_bDeleted = true;
  lua_State* L = m_pLuaState;
  if (m_pMainSceneWrapper) {
    const int height = lua_gettop(L);
    // The loop walks a copy, so the list may change while wrappers are being deleted.
    const std::vector<lua_Object*> wrappers = m_pMainSceneWrapper->m_Wrappers;
    for (lua_Object* wrapper : wrappers) {
      if (wrapper->m_WrapperKind == lua_Object::kObject || wrapper->m_WrapperKind == lua_Object::kGeomObject)
        lua_Scene::DeleteLuaObject(L, wrapper);
    }
    // Emptied before the scene wrapper goes, because its destructor writes to each wrapper still
    // listed.
    m_pMainSceneWrapper->m_Wrappers.clear();
    DeleteSceneWrapper(m_pMainSceneWrapper, m_MainSceneRef, true);
    m_pMainSceneWrapper = nullptr;
    m_MainSceneRef = LUA_NOREF;
    CheckStackSize(L, height, "lua_Proxy::DeleteScene");
  }
  m_CtrlValues.clear();
  LogPrintf(MainLog, "Lua proxy deleted.\n");
  // The named scenes' wrappers stay with their userdata, no longer anchored.
  for (NamedSceneEntry& entry : m_SceneEntries)
    if (entry.m_pWrapper) DeleteSceneWrapper(entry.m_pWrapper, entry.m_WrapperRef, false);
  m_SceneEntries.clear();
  m_ChangedNames.clear();
  m_Listeners.clear();
}

// Once creation has succeeded, later calls return whatever the global holds, including a value a
// script put there. A failed creation leaves m_bSceneCreated false, so the next call tries again.
int lua_Proxy::GetScene(lua_Proxy* self, lua_State* L) {
  if (self->m_bSceneCreated) {
    lua_getglobal(L, self->m_SceneGlobalName.c_str());
    return 1;
  }
  lua_Scene* wrapper = self->CreateSceneWrapper(L, self->m_pScene, self->m_SceneGlobalName, &self->m_MainSceneRef);
  if (!wrapper) {
    lua_pushnil(L);
    return 1;
  }
  self->m_pMainSceneWrapper = wrapper;
  self->m_bSceneCreated = true;
  lua_getglobal(L, self->m_SceneGlobalName.c_str());
  return 1;
}

// The loop does not stop at the first match: if several entries share a name, each gets a wrapper
// and the global ends up with the last one created.
int lua_Proxy::GetSceneByName(lua_Proxy* self, lua_State* L) {
  const int height = lua_gettop(L);
  std::string name;
  if (!PopString(L, &name)) {
    LogPrintf(MainLog, "Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  bool found = false;
  for (NamedSceneEntry& entry : self->m_SceneEntries) {
    if (entry.m_Name != name) continue;
    if (!entry.m_pWrapper) {
      entry.m_pWrapper = self->CreateSceneWrapper(L, entry.m_pScene, entry.m_Name, &entry.m_WrapperRef);
      if (!entry.m_pWrapper) continue;
    }
    found = true;
  }
  if (found)
    lua_getglobal(L, name.c_str());
  else
    lua_pushnil(L);
  CheckStackSize(L, height, "lua_Proxy::GetSceneByName");
  return 1;
}

// Script arguments are luaName, controlName, callOnChange and callbackName. They are popped from
// the top, so the last is read first, and a bad one ends the call before a link is made.
int lua_Proxy::RegisterInCtrl(lua_Proxy* self, lua_State* L) {
  const int height = lua_gettop(L);
  std::string callbackName, controlName, luaName;
  bool callOnChange = false;
  if (!PopString(L, &callbackName)) {
    LogPrintf(MainLog, "Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n");
    return 0;
  }
  if (!PopBoolean(L, &callOnChange)) {
    LogPrintf(MainLog, "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n");
    return 0;
  }
  if (!PopString(L, &controlName)) {
    LogPrintf(MainLog, "Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n");
    return 0;
  }
  if (!PopString(L, &luaName)) {
    LogPrintf(MainLog, "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n");
    return 0;
  }
  if (!self->m_pTuningControl) {
    LogPrintf(MainLog, "Error at function lua_Proxy::RegisterInCtrl TunningControl is not set.\n");
    return 0;
  }
  std::unique_ptr<LuaCtrlValue> value(new LuaCtrlValue());
  value->m_LuaName = luaName;
  // Control name speed reads the leaf LuaVariables.speed. GetCtrlValue adds no prefix, so a script
  // must pass the full name there to reach the same leaf.
  value->m_TuningName = "LuaVariables." + controlName;
  value->m_CallbackName = callbackName;
  value->m_bCallOnChange = callOnChange;
  value->m_pTuningControl = self->m_pTuningControl;
  self->m_CtrlValues.push_back(std::move(value));
  // Runs once at registration, so the global is set before the script continues.
  self->m_CtrlValues.back()->Update(L);
  CheckStackSize(L, height - 4, "lua_Proxy::RegisterInCtrl");
  return 0;
}

// On failure the nil is already on the stack, so the caller just returns 1.
bool lua_Proxy::PopTuningName(lua_State* L, const char* argumentFunction, const char* function,
                              std::string* name) const {
  if (!PopString(L, name)) {
    LogPrintf(MainLog, "Error: Bad parameter(1) at function lua_Proxy::%s expected string.\n", argumentFunction);
    lua_pushnil(L);
    return false;
  }
  if (!m_pTuningControl) {
    LogPrintf(MainLog, "Error at function lua_Proxy::%s TunningControl is not set.\n", function);
    lua_pushnil(L);
    return false;
  }
  return true;
}

int lua_Proxy::GetCtrlValue(lua_Proxy* self, lua_State* L) {
  const int height = lua_gettop(L);
  std::string name;
  if (!self->PopTuningName(L, "GetLuaString", "GetCtrlValue", &name)) return 1;
  lua_pushnumber(L, ReadTuningValue(self->m_pTuningControl, name));
  CheckStackSize(L, height, "lua_Proxy::GetCtrlValue");
  return 1;
}

// The name must equal a listed one exactly, with any prefix it was recorded under.
int lua_Proxy::ValueChanged(lua_Proxy* self, lua_State* L) {
  const int height = lua_gettop(L);
  std::string name;
  if (!self->PopTuningName(L, "ValueChanged", "ValueChanged", &name)) return 1;
  const bool changed =
      std::find(self->m_ChangedNames.begin(), self->m_ChangedNames.end(), name) != self->m_ChangedNames.end();
  lua_pushboolean(L, changed);
  CheckStackSize(L, height, "lua_Proxy::ValueChanged");
  return 1;
}

int lua_Proxy::GetTime(lua_Proxy* self, lua_State* L) {
  const int height = lua_gettop(L);
  lua_pushnumber(L, static_cast<float>(self->m_Timer.GetTime()));
  CheckStackSize(L, height + 1, "lua_Proxy::GetTime");
  return 1;
}

int lua_Proxy::GetElapsedTime(lua_Proxy* self, lua_State* L) {
  const int height = lua_gettop(L);
  lua_pushnumber(L, self->m_Timer.GetElapsedTime());
  CheckStackSize(L, height + 1, "lua_Proxy::GetElapsedTime");
  return 1;
}

int lua_Proxy::SendMessage(lua_Proxy* self, lua_State* L) {
  const int height = lua_gettop(L);
  std::string text;
  if (!PopString(L, &text)) {
    LogPrintf(MainLog, "Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string.\n");
    return 0;
  }
  CheckStackSize(L, height - 1, "lua_Proxy::SendMessage");
  // Listeners may add or remove entries while being called, so the loop runs over a copy. One
  // added during a message is first called for the next.
  const std::vector<MessageListener*> listeners = self->m_Listeners;
  for (MessageListener* listener : listeners) {
    // A listener taken off the list by an earlier one is not called.
    const std::vector<MessageListener*>& live = self->m_Listeners;
    if (std::find(live.begin(), live.end(), listener) == live.end()) continue;
    listener->OnMessage(text);
  }
  return 0;
}

// The list does not own its listeners, so each must be removed before it is destroyed.
void lua_Proxy::RemoveMessageListener(MessageListener* listener) {
  m_Listeners.erase(std::remove(m_Listeners.begin(), m_Listeners.end(), listener), m_Listeners.end());
}
