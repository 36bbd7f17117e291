#include "LuaObject.h"

#include <d3dx9.h>

#include "AnimationController.h"
#include "DebugInfo.h"
#include "DebugText.h"
#include "LuaScene.h"
#include "Object.h"

const char lua_Object::s_LuaName[] = "lua_Object";
const MethodEntry<lua_Object> lua_Object::s_Methods[] = {{"", nullptr}};

const char lua_GeomObject::s_LuaName[] = "lua_GeomObject";
const MethodEntry<lua_GeomObject> lua_GeomObject::s_Methods[] = {{"", nullptr}};

lua_Object::lua_Object(lua_State*) : m_pAnimationController(new AnimationController()) {}

lua_Object::~lua_Object() {
  if (m_bOutputDebugInfo && m_pObject)
    LogPrintf(MainLog, m_WrapperKind == kObject ? "\tLuaObject \"%s\" deleted.\n" : "\t\tLuaObject \"%s\" deleted.\n",
              m_pObject->GetName().c_str());
  if (m_pSceneWrapper) m_pSceneWrapper->Unlist(this);
  delete m_pAnimationController;
}

void lua_Object::DrawDebugInfo() {
  if (!m_bOutputDebugInfo || !m_pObject) return;
  const D3DXVECTOR3 p = *m_pObject->GetPosition();
  CDebugInfo* debug = CDebugInfo::Instance();
  const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
  int x, y;
  if (ProjectToScreen(p, &x, &y))
    debug->AddText(static_cast<unsigned>(x), static_cast<unsigned>(y), m_pObject->GetName(), white, false);
  const float h = m_fBoundingBoxSize * 0.5f;
  D3DXVECTOR3 c[8];
  for (int i = 0; i < 8; ++i)
    c[i] = D3DXVECTOR3(p.x + (i & 1 ? h : -h), p.y + (i & 2 ? h : -h), p.z + (i & 4 ? h : -h));
  static const int kEdges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                                    {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& edge : kEdges) debug->AddLine(c[edge[0]], c[edge[1]], white);
}

lua_GeomObject::lua_GeomObject(lua_State* L) : lua_Object(L) { m_WrapperKind = kGeomObject; }

lua_GeomObject::~lua_GeomObject() {
  if (m_bOutputDebugInfo && m_pObject)
    LogPrintf(MainLog, "\tLuaGeomObject \"%s\" deleted.\n", m_pObject->GetName().c_str());
}
