// Texts with Lua sections whose printed output takes their place.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Storage {
class IStorage;
}

struct lua_State;
typedef int (*lua_CFunction)(lua_State* L);

// The one Lua state that runs the meta texts, with its native functions.
class EffectLuaState {
 public:
  EffectLuaState();
  ~EffectLuaState();
  EffectLuaState(const EffectLuaState&) = delete;
  EffectLuaState& operator=(const EffectLuaState&) = delete;

  void RegisterFunction(lua_CFunction function, const std::string& name);
  void CreateVariablesTable();
  // Closes the state and opens a fresh one with the same libraries,
  // variables table and functions.
  void Renew();

  lua_State* m_pState = nullptr;
  std::vector<std::pair<lua_CFunction, std::string>> m_Functions;
  std::string m_VariablesTableName;
};

// Opens the libraries the meta texts may use: base without the file and
// string loaders, table, math, string and the clock part of os.
void OpenRestrictedLibraries(lua_State* L);

typedef std::map<std::string, int*> LuaVariableValues;

class CLuaMetaText {
 public:
  struct Block {
    std::string code;
    std::string output;
  };
  struct Piece {
    bool isBlock;
    size_t index;
  };

  CLuaMetaText();

  void Parse();
  std::set<std::string> Update(const LuaVariableValues& values);

  EffectLuaState* m_pLuaState = nullptr;
  std::string m_OpenDelimiter;
  std::string m_CloseDelimiter;
  std::string m_Source;
  std::string m_Output;
  bool m_bUpdated = false;
  std::vector<std::string> m_PlainPieces;
  std::vector<Block> m_Blocks;
  std::vector<Piece> m_Order;
};

// Process-wide context of the running meta text.
namespace LuaMetaTextContext {
extern std::vector<std::string> SearchPatterns;
extern std::set<std::string> LoadedLibraries;
extern const LuaVariableValues* CurrentValues;
extern std::set<std::string> RequestedNames;
extern std::string PrintBuffer;
extern int CurrentBlockIndex;
extern std::string CurrentTextName;
// The storage `require` reads from; the main storage when null.
extern Storage::IStorage* LibraryStorage;
}  // namespace LuaMetaTextContext

// Native functions registered in the state.
int LuaPrint(lua_State* L);
int LoadLuaLibraries(lua_State* L);
int PrintToLog(lua_State* L);
int LuaVariableIndex(lua_State* L);

std::string SubstitutePlaceholder(const std::string& pattern, const std::string& name);
std::string ConvertToCrLf(const std::string& text);
