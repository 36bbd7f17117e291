// Small helpers of the native calls into script code.
#pragma once

struct lua_State;

// Pushes the library function coroutine[name], or nil when the script has
// removed the library.
void PushCoroutineFunction(lua_State* L, const char* name);

// The error message at `index` as text.
const char* ErrorText(lua_State* L, int index);
