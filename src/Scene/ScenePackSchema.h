// The scene-pack schema and its start-up row.
#pragma once

#include <StartupGlobals.h>

#include "Scene.pb.h"

// Registers the schema's message types with the descriptor pool: touching
// the file's descriptor links the generated code and builds its entries.
inline void protobuf_AddDesc_Scene_2eproto() { ScenePack::Scene::descriptor(); }

inline void AddScenePackSchemaRow() {
  Startup::AddRow(Startup::ScenePackSchema, &protobuf_AddDesc_Scene_2eproto, nullptr);
}
