// Script handles of scene nodes: lua_Object for any node, lua_GeomObject for
// a node with meshes.
#pragma once

#include <d3dx9.h>
#include <lua.hpp>

#include "LuaClass.h"

class AnimationController;
class Object;
class Scene;
class lua_Scene;

class lua_Object {
 public:
  enum Kind { kObject = 1, kGeomObject = 2 };

  explicit lua_Object(lua_State* L);
  virtual ~lua_Object();
  lua_Object(const lua_Object&) = delete;
  lua_Object& operator=(const lua_Object&) = delete;

  // Queues the node's name and a wire cube at its position while debug
  // output is on.
  virtual void DrawDebugInfo();

  bool m_bOutputDebugInfo = false;
  float m_fBoundingBoxSize = 50.0f;
  Object* m_pObject = nullptr;
  Scene* m_pScene = nullptr;
  AnimationController* m_pAnimationController;
  int m_WrapperKind = kObject;
  // The scene wrapper whose list holds this wrapper (not owned), or null.
  lua_Scene* m_pSceneWrapper = nullptr;

  static const char s_LuaName[];
  static const MethodEntry<lua_Object> s_Methods[];
};

// The wrapper of a lua_Object userdata at `index` (null for an inert one);
// with `acceptGeom` a lua_GeomObject passes too. Any other userdata or value
// raises the argument error naming lua_Object.
lua_Object* CheckObjectArg(lua_State* L, int index, bool acceptGeom);

// Pushes a new {x, y, z} table whose metatable is the global Vector (none
// when it is nil). Its keys are set on the table itself, or with
// `fillIndex` on that stack index.
int PushVector(lua_State* L, const D3DXVECTOR3& v, int fillIndex = 0);

// A frame number or count from a script: narrowed to float, then truncated
// (clamped to the int range).
int FrameNumber(double value);

class lua_GeomObject : public lua_Object {
 public:
  explicit lua_GeomObject(lua_State* L);
  ~lua_GeomObject() override;

  static const char s_LuaName[];
  static const MethodEntry<lua_GeomObject> s_Methods[];
};
