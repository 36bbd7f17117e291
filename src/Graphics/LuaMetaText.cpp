/*
 * Runs the Lua blocks embedded in a text and splices what they print between the plain pieces
 * around them. Parse cuts the source into pieces and blocks; Update then rebuilds the Lua state,
 * runs the blocks in order and joins the results. The functions that scripts call exchange data
 * with Update through the shared variables of LuaMetaTextContext, such as the print buffer, the
 * current values and the names asked for. Parse must come before Update, and two updates must not
 * overlap, because these variables are process-wide.
 */
#include <Engine/LuaMetaText.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "Log.h"
#include "Storage.h"

namespace LuaMetaTextContext {
std::vector<std::string> SearchPatterns;
// Paths already tried since the last Update began, found or not, so a library runs once per
// update.
std::set<std::string> LoadedLibraries;
const LuaVariableValues* CurrentValues = nullptr;
std::set<std::string> RequestedNames;
std::string PrintBuffer;
int CurrentBlockIndex = 0;
std::string CurrentTextName;
Storage::IStorage* LibraryStorage = nullptr;
}  // namespace LuaMetaTextContext

using namespace LuaMetaTextContext;

namespace {

void OpenLibrary(lua_State* L, lua_CFunction open, const char* name) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

void ClearGlobal(lua_State* L, const char* name) {
  lua_pushnil(L);
  lua_setglobal(L, name);
}

// Every argument must be a string or a number.
bool CheckArguments(lua_State* L) {
  // An empty argument list passes. Callers check before they create C++ strings, because lua_error
  // may leave by longjmp and skip destructors.
  int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    int type = lua_type(L, i);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
  }
  return true;
}

int IncorrectArgument(lua_State* L) {
  lua_pushstring(L, "incorrect argument");
  return lua_error(L);
}

// The path as a regular expression that matches only itself.
std::string EscapeRegex(const std::string& text) {
  static const std::string kSpecial = "\\^$.|?*+()[]{}";
  std::string escaped;
  for (char c : text) {
    // For example, lib/a.lua becomes lib/a\.lua; unescaped, the dot would match any character and
    // Find could return other files.
    if (kSpecial.find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

void RunLibrary(lua_State* L, Storage::IStorage* storage, const std::string& name) {
  Storage::IStorageFile* file = storage->Open(name.c_str());
  if (!file) return;
  std::string text(file->GetSize(), '\0');
  if (!text.empty()) file->Read(&text[0], static_cast<unsigned int>(text.size()));
  int top = lua_gettop(L);
  // Load and run errors are logged, not raised, so the calling script and the remaining libraries
  // go on. Restoring the stack top drops the chunk's results or the error message.
  if (luaL_loadbuffer(L, text.c_str(), text.size(), name.c_str()) != 0 ||
      lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
    LogPrintf(MainLog, "Error LoadLuaLibraries in file '%s' = %i \n", name.c_str(), 1);
  lua_settop(L, top);
  storage->Close(file);
}

}  // namespace

void OpenRestrictedLibraries(lua_State* L) {
  OpenLibrary(L, luaopen_base, "");
  ClearGlobal(L, "dofile");
  ClearGlobal(L, "loadfile");
  ClearGlobal(L, "load");
  ClearGlobal(L, "loadstring");
  OpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
  OpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
  OpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
  // Of os only the clock functions.
  OpenLibrary(L, luaopen_os, LUA_OSLIBNAME);
  lua_getglobal(L, LUA_OSLIBNAME);
  lua_newtable(L);
  for (const char* name : {"time", "clock", "date"}) {
    lua_getfield(L, -2, name);
    lua_setfield(L, -2, name);
  }
  lua_setglobal(L, LUA_OSLIBNAME);
  lua_pop(L, 1);
  // luaopen_os registers the full table here too.
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  if (lua_istable(L, -1)) {
    lua_pushnil(L);
    lua_setfield(L, -2, LUA_OSLIBNAME);
  }
  lua_pop(L, 1);
}

// ---- EffectLuaState ----

EffectLuaState::EffectLuaState() {
  m_pState = luaL_newstate();
  OpenRestrictedLibraries(m_pState);
}

EffectLuaState::~EffectLuaState() {
  if (m_pState) lua_close(m_pState);
}

void EffectLuaState::RegisterFunction(lua_CFunction function, const std::string& name) {
  // Kept as well as set, because Renew starts from an empty state and has to register the
  // functions again.
  m_Functions.emplace_back(function, name);
  lua_pushcfunction(m_pState, function);
  lua_setglobal(m_pState, name.c_str());
}

void EffectLuaState::CreateVariablesTable() {
  if (m_VariablesTableName.empty()) return;
  lua_State* L = m_pState;
  lua_newtable(L);
  lua_pushcfunction(L, LuaVariableIndex);
  lua_setglobal(L, "__variable_index");
  // The variables table starts empty, so reading a missing field falls to the __index function,
  // which answers with the current value.
  lua_newtable(L);
  lua_pushcfunction(L, LuaVariableIndex);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_setglobal(L, m_VariablesTableName.c_str());
}

void EffectLuaState::Renew() {
  if (m_pState) lua_close(m_pState);
  m_pState = luaL_newstate();
  OpenRestrictedLibraries(m_pState);
  CreateVariablesTable();
  for (const auto& function : m_Functions) {
    lua_pushcfunction(m_pState, function.first);
    lua_setglobal(m_pState, function.second.c_str());
  }
}

// ---- Native functions ----

int LuaPrint(lua_State* L) {
  if (!CheckArguments(L)) return IncorrectArgument(L);
  int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    size_t length = 0;
    const char* text = lua_tolstring(L, i, &length);
    PrintBuffer.append(text, length);
  }
  return 0;
}

int PrintToLog(lua_State* L) {
  if (!CheckArguments(L)) return IncorrectArgument(L);
  int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    LogPrintf(MainLog, "%s(%i) ", CurrentTextName.c_str(), CurrentBlockIndex);
    LogPrintf(MainLog, "- %s \n", lua_tostring(L, i));
  }
  return 0;
}

int LoadLuaLibraries(lua_State* L) {
  if (!CheckArguments(L)) return IncorrectArgument(L);
  Storage::IStorage* storage = LibraryStorage ? LibraryStorage : Storage::GetMainStorage();
  int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    std::string argument = lua_tostring(L, i);
    for (const std::string& pattern : SearchPatterns) {
      std::string path = SubstitutePlaceholder(pattern, argument);
      // Marked before it runs, so libraries that load each other do not recurse forever.
      if (!LoadedLibraries.insert(path).second) continue;
      std::vector<std::string> names;
      storage->Find(EscapeRegex(path).c_str(), &names);
      for (const std::string& name : names) RunLibrary(L, storage, name);
    }
  }
  lua_settop(L, count);
  return 0;
}

int LuaVariableIndex(lua_State* L) {
  // Serves as an __index handler, where the stack holds table and key, and as the global
  // __variable_index, which may get the key alone; taking the top value covers both. Keys that are
  // neither string nor number are returned as they are.
  int top = lua_gettop(L);
  int type = top ? lua_type(L, top) : LUA_TNONE;
  if (type != LUA_TSTRING && type != LUA_TNUMBER) {
    if (type == LUA_TNONE) lua_pushnil(L);
    else lua_pushvalue(L, top);
    return 1;
  }
  std::string name = lua_tostring(L, top);
  if (CurrentValues) {
    auto found = CurrentValues->find(name);
    if (found != CurrentValues->end()) {
      lua_pushnumber(L, found->second ? *found->second : 0);
      return 1;
    }
  }
  // Unknown names read as 0 and are recorded, so Update can tell its caller which variables were
  // missing. A name that is present with an empty value also reads as 0 but is not recorded.
  RequestedNames.insert(name);
  lua_pushnumber(L, 0);
  return 1;
}

std::string SubstitutePlaceholder(const std::string& pattern, const std::string& name) {
  std::string result;
  // The pattern lib/?.lua with the name math gives lib/math.lua. Each question mark is replaced,
  // and one inside the name is not expanded again.
  for (char c : pattern) {
    if (c == '?') result += name;
    else result += c;
  }
  return result;
}

std::string ConvertToCrLf(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A line feed that already follows a carriage return is left alone, so CRLF input is not
    // doubled.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result += '\r';
    result += text[i];
  }
  return result;
}

// ---- CLuaMetaText ----

CLuaMetaText::CLuaMetaText() : m_OpenDelimiter("<lua>"), m_CloseDelimiter("</lua>") {}

// Finds the first opening delimiter that has a closing one after it and
// the nearest such closing delimiter: the shortest-match search, done
// without a backtracking regular expression.
void CLuaMetaText::Parse() {
  m_PlainPieces.clear();
  m_Blocks.clear();
  m_Order.clear();
  size_t position = 0;
  for (;;) {
    // With the default delimiters around x, A before them and B after, open is 1, codeStart 6,
    // close 7 and position 13. The result is plain pieces A and B, block x, and the order plain 0,
    // block 0, plain 1.
    size_t open = m_Source.find(m_OpenDelimiter, position);
    if (open == std::string::npos) break;
    size_t codeStart = open + m_OpenDelimiter.size();
    size_t close = m_Source.find(m_CloseDelimiter, codeStart);
    // An opening delimiter without a closing one ends the search and stays in the output as plain
    // text.
    if (close == std::string::npos) break;
    if (open > position) {
      m_Order.push_back({false, m_PlainPieces.size()});
      m_PlainPieces.push_back(m_Source.substr(position, open - position));
    }
    m_Order.push_back({true, m_Blocks.size()});
    m_Blocks.push_back({m_Source.substr(codeStart, close - codeStart), ""});
    position = close + m_CloseDelimiter.size();
  }
  if (position < m_Source.size()) {
    m_Order.push_back({false, m_PlainPieces.size()});
    m_PlainPieces.push_back(m_Source.substr(position));
  }
}

std::set<std::string> CLuaMetaText::Update(const LuaVariableValues& values) {
  if (!m_Blocks.empty() && m_pLuaState) m_pLuaState->Renew();
  // The renewed state has lost its libraries, so the record of them must be emptied too, or
  // scripts could not load them again.
  LoadedLibraries.clear();
  CurrentValues = &values;
  RequestedNames.clear();
  for (size_t i = 0; i < m_Blocks.size(); ++i) {
    CurrentBlockIndex = static_cast<int>(i);
    PrintBuffer.clear();
    if (m_pLuaState) {
      lua_State* L = m_pLuaState->m_pState;
      // Blocks share one state, so globals set by one are visible to later ones. After an error
      // the block keeps what it printed before failing, and the next block still runs.
      if (luaL_loadstring(L, m_Blocks[i].code.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        LogPrintf(MainLog, "Error CLuaMetaText::Update in block:\n");
        MainLog->Write(m_Blocks[i].code);
        LogPrintf(MainLog, "\n");
        const char* message = lua_tostring(L, -1);
        LogPrintf(MainLog, "Error message: %s\n", message ? message : "(null)");
      }
      lua_settop(L, 0);
    }
    m_Blocks[i].output = ConvertToCrLf(PrintBuffer);
  }
  m_Output.clear();
  for (const Piece& piece : m_Order)
    m_Output += piece.isBlock ? m_Blocks[piece.index].output : m_PlainPieces[piece.index];
  m_bUpdated = true;
  return RequestedNames;
}
