// Reading the arguments of native functions called from Lua: last to first,
// each removed as it is read; and the stack-size report.
#pragma once

#include <string>

struct lua_State;

// Each takes the top value when it has the type (numbers count as strings),
// removes it and returns true; otherwise leaves the stack and returns false.
bool PopNumber(lua_State* L, double* value);
bool PopString(lua_State* L, std::string* value);
bool PopBoolean(lua_State* L, bool* value);

// The string at `index` (numbers count) copied into `value` and removed;
// false when the stack is empty or the value is no string.
bool ReadStringArg(lua_State* L, int index, std::string* value);

// Logs the stack-size error naming `function` when the height differs from
// `expected`; true when it matches.
bool CheckStackSize(lua_State* L, int expected, const char* function);
