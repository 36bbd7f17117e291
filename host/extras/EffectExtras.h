// Meta effects compiled for the host's tools.
#pragma once

#include <Engine/Effect.h>

// Runs a meta effect's Lua blocks when they have not run since its text was
// set (with the caller's values, or none), then compiles it when it is not
// compiled. Logs when the blocks read variables they were not given.
void MakeMetaEffectWithoutStaticVariables(Effect* effect, const LuaVariableValues* values);
