// Units on a flat grid whose state also runs the shipped unit helper script,
// with a few scene nodes for the object and scene wrappers.
#pragma once

#include <LuaObject.h>
#include <LuaScene.h>
#include <Material.h>

#include <string>

#include "UnitTestSupport.h"

// Adds the global S, the scene as Lua sees it, and helpers that build nodes and materials straight
// in the scene.
class ScriptApiTest : public UnitTest {
 protected:
  void SetUp() override {
    UnitTest::SetUp();
    ASSERT_EQ("", Lua(TestSupport::ReadFile(UNIT_UTIL)));
    ASSERT_EQ("", Lua("S = Proxy:GetScene()"));
    // Tests compare log text, so lines from the set-up must not remain.
    TuningTest::ClearLog();
  }

  // Nodes under `parent` (the scene root when null).
  GeomObject* Geom(const std::string& name, const D3DXMATRIX& local, Object* parent = nullptr, int meshes = 0) {
    // All boxes are alike; only their number matters.
    std::vector<ScenePack::Mesh> list;
    for (int i = 0; i < meshes; ++i) list.push_back(BoxMesh(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1)));
    GeomObject* node = new GeomObject(GeomRecord(name, list), scene_.get());
    Place(node, local, parent);
    return node;
  }
  Object* Plain(const std::string& name, const D3DXMATRIX& local, Object* parent = nullptr) {
    Object* node = new Object(name);
    Place(node, local, parent);
    return node;
  }
  // The scene receives a plain pointer, and nothing here deletes it.
  Material* AddMaterial(const std::string& name) {
    Material* material = new Material();
    material->m_Name = name;
    scene_->AddMaterial(material);
    return material;
  }

  lua_Scene* MainSceneWrapper() { return controller_->m_pProxy->m_pMainSceneWrapper; }

 private:
  // Works out the world matrix at once, so a node can be used without a scene update. The parent
  // must have been placed before: with the parent at x = 10 and a local shift of 2, the node
  // stands at x = 12.
  void Place(Object* node, const D3DXMATRIX& local, Object* parent) {
    node->m_Local = local;
    if (parent) {
      parent->AddChild(node);
      node->m_World = local * parent->m_World;
    } else {
      node->m_World = local * scene_->GetRoot()->m_World;
    }
    scene_->AddObject(node);
  }
};

inline D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// Takes degrees, while D3DX expects radians.
inline D3DXMATRIX RotationZ(float degrees) {
  D3DXMATRIX m;
  D3DXMatrixRotationZ(&m, D3DXToRadian(degrees));
  return m;
}
