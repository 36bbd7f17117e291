/*
 * Runs a unit's lifetime, frame update, script coroutines, bounding box and debug drawing. Update
 * drives a frame: it advances the animation set, resumes the coroutines in the order they were
 * added, then handles culling and clips and draws the debug view from the state they left.
 * AddCoroutine keeps registry references that Update passes to the manager's resume function.
 * SetGeomObject fills the box corners shared by the frustum test and the debug box; until then all
 * eight sit at the dummy's origin.
 */
#include "Unit.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "Camera.h"
#include "DebugInfo.h"
#include "DebugText.h"
#include "GeomObject.h"
#include "Log.h"
#include "LuaCalls.h"
#include "Mesh.h"
#include "SkeletalAnimation.h"
#include "UnitManager.h"

const float CUnit::kDegreesToRadians = 0.01745329424738884f;
const float CUnit::kRadiansToDegrees = 57.2957763671875f;
// The header's member initialisers copy this value, so a unit constructed during another file's
// static initialisation could copy it before it is set.
const D3DXVECTOR3 CUnit::kUnset(FLT_MAX, FLT_MAX, FLT_MAX);

CUnit::CUnit(lua_State*)
    : m_pAnimationController(new AnimationController()),
      m_fHeading(FLT_MAX),
      m_fRotationSpeed(D3DX_PI / 2),
      m_SpeedProfile{10.0f, 1.0f, 10.0f, 10.0f},
      m_RotProfile{D3DX_PI / 2, D3DX_PI / 20, D3DX_PI / 4, D3DX_PI / 4},
      m_fFOV(D3DX_PI / 2) {
  m_Timer.SetTime(0.0f);
  for (D3DXVECTOR3& corner : m_BoxCorners) corner = D3DXVECTOR3(0, 0, 0);
  // Two statements fix the order of the draws; inside one argument list it would be unspecified.
  // Neither value is negative, so the facing lies between +x and +y: r1 = 0 with r2 = 32767 gives
  // (1, 0, 0).
  const int r1 = rand();
  const int r2 = rand();
  const D3DXVECTOR3 facing(r2 / 32767.0f, r1 / 32767.0f, 0.0f);
  // Both draws 0 give no facing at all: face along x then.
  if (facing.x > 0.0f || facing.y > 0.0f) D3DXVec3Normalize(&m_vDirection, &facing);
}

// The scene objects are only hidden here, not deleted; the animation controller is the unit's own
// and goes with it. Type 0 marks a GeomObject, so the check must come before each cast.
CUnit::~CUnit() {
  if (m_pRootDummy) {
    if (m_pRootDummy->GetType() == 0) static_cast<GeomObject*>(m_pRootDummy)->SetVisible(false, false);
    for (Object* child : m_pRootDummy->m_Children)
      if (child->GetType() == 0) static_cast<GeomObject*>(child)->SetVisible(false, true);
  }
  if (m_pManager) m_pManager->ForgetUnit(this);
  if (m_bDebugInfo) LogPrintf(MainLog, "\tUnit \"%s\" deleted.\n", m_Name.c_str());
  delete m_pAnimationController;
}

void CUnit::SetGeomObject(GeomObject* mesh) {
  m_pGeomObject = mesh;
  if (mesh && mesh->GetNumMeshes() > 0) {
    const D3DXVECTOR3 lo = mesh->GetBoundingBoxMin(false), hi = mesh->GetBoundingBoxMax(false);
    // Half the longer horizontal side: a box 40 by 60 gives 30. A null or empty mesh leaves the
    // earlier radius and corners as they were.
    m_fRadius = std::max((hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f);
  }
  UpdateBoundingBoxCorners();
}

void CUnit::UpdateBoundingBoxCorners() {
  if (!m_pGeomObject || m_pGeomObject->GetNumMeshes() == 0) return;
  const D3DXVECTOR3 lo = m_pGeomObject->GetLocalBoundingBoxMin(), hi = m_pGeomObject->GetLocalBoundingBoxMax();
  // Each side grows about the box's centre by half the extra size: with scale 1.2, a side from 0
  // to 10 has h = 1 and becomes -1 to 11.
  const D3DXVECTOR3 h = (hi - lo) * ((m_fBoundingBoxScale - 1.0f) * 0.5f);
  const D3DXVECTOR3 L = lo - h, H = hi + h;
  // Corners 0 to 3 go round the bottom and 4 to 7 lie above them in the same order; the edge table
  // in DrawBoundingBox depends on this.
  const float xy[4][2] = {{L.x, L.y}, {H.x, L.y}, {H.x, H.y}, {L.x, H.y}};
  for (int i = 0; i < 4; ++i) {
    m_BoxCorners[i] = D3DXVECTOR3(xy[i][0], xy[i][1], L.z);
    m_BoxCorners[i + 4] = D3DXVECTOR3(xy[i][0], xy[i][1], H.z);
  }
}

void CUnit::AddCoroutine(lua_State* L, const std::string& method, const std::string& globalName,
                         const char* error) {
  const int top = lua_gettop(L);
  PushCoroutineFunction(L, "create");
  lua_getglobal(L, m_Name.c_str());
  if (lua_isuserdata(L, -1) || lua_istable(L, -1))
    lua_getfield(L, -1, method.c_str());
  else
    lua_pushnil(L);
  // Drops the unit's global from under the method, leaving just coroutine.create and its argument
  // for the call. A global that is neither userdata nor table passes nil, so create raises an
  // error that is logged.
  lua_remove(L, -2);
  if (lua_pcall(L, 1, 1, 0) != 0) {
    LogPrintf(MainLog, error, m_Name.c_str(), method.c_str());
    LogPrintf(MainLog, "LUA: %s\n", ErrorText(L, -1));
  }
  // luaL_ref pops the value, so it is fetched again for the global. The reference keeps the
  // coroutine from being collected even if a script overwrites that global.
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  lua_setglobal(L, globalName.c_str());
  m_Coroutines.push_back({globalName, ref});
  lua_settop(L, top);
}

void CUnit::CreateCoroutine(lua_State* L, const std::string& method) {
  // The global's name is fixed, so a second call replaces the global, while the earlier coroutine
  // stays in the list and is still resumed.
  AddCoroutine(L, method, m_Name + "_coroutine", "Error in CUnit::CreateCoroutine (unit: %s, coroutine: %s).\n");
}

void CUnit::AddCoroutineByName(lua_State* L, const std::string& method) {
  // The number counts all coroutines in the list, including those from CreateCoroutine: with one
  // already there, unit "A" gets "A_coroutine2".
  AddCoroutine(L, method, FormatString("%s_coroutine%zd", m_Name.c_str(), m_Coroutines.size() + 1),
               "Error in CUnit::AddCoroutine (unit: %s, coroutine: %s).\n");
}

const char* CUnit::GetStateName(int state) {
  switch (state) {
    case Moving:
      return "Moving";
    case Resolve:
      return "Resolve";
    case Avoid:
      return "Avoid";
    default:
      return "";
  }
}

void CUnit::Update(lua_State* L) {
  UpdateAnimationSet();
  // The index and the size read afresh keep the loop valid if a resumed script adds a coroutine
  // and the vector reallocates; the new one then runs in this same frame.
  for (size_t i = 0; i < m_Coroutines.size(); ++i) {
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_pManager ? m_pManager->m_ResumeRef : LUA_NOREF);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_Coroutines[i].m_Ref);
    // The unit's script object is looked up by name once and then kept by reference, so a later
    // change of that global has no effect here.
    if (m_LuaRef == -1) {
      lua_getglobal(L, m_Name.c_str());
      m_LuaRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_LuaRef);
    // Errors arrive in two ways: the call itself fails, or it succeeds and returns false plus a
    // message, as coroutine.resume does for an error inside the coroutine.
    if (lua_pcall(L, 2, LUA_MULTRET, 0) != 0) {
      LogPrintf(MainLog, "Error while updating units (coroutine %s).\n", m_Coroutines[i].m_Name.c_str());
      LogPrintf(MainLog, "LUA: %s\n", ErrorText(L, -1));
    } else if (lua_gettop(L) - top == 2 && lua_isboolean(L, top + 1) && !lua_toboolean(L, top + 1)) {
      LogPrintf(MainLog, "Error while updating units (coroutine %s).\n", m_Coroutines[i].m_Name.c_str());
      LogPrintf(MainLog, "LUA: %s\n", ErrorText(L, top + 2));
    }
    // Discards however many values the coroutine yielded, so the stack does not grow from one to
    // the next.
    lua_settop(L, top);
  }
  // Culling follows the coroutines, so a dummy matrix they changed is the one tested.
  if (m_bFrustumCulling) {
    m_bInFrustum = IsInViewFrustum();
    ShowMesh(m_bInFrustum);
  }
  if (m_pGeomObject && m_pRootDummy && m_pGeomObject->IsVisible() && m_bInFrustum) {
    bool software = false;
    for (size_t i = 0; i < m_pGeomObject->GetNumMeshes(); ++i)
      software = software || !m_pGeomObject->GetMesh(static_cast<unsigned>(i))->m_bHardwareSkinning;
    // One mesh without hardware skinning is enough for this extra transform pass. The skin
    // modifiers are off during it and must be enabled again afterwards.
    if (software) {
      EnableSkinning(false);
      D3DXMATRIX identity;
      D3DXMatrixIdentity(&identity);
      m_pRootDummy->UpdateTransform(m_pRootDummy->m_pParent ? m_pRootDummy->m_pParent->m_World : identity);
      m_pRootDummy->Update();
      EnableSkinning(true);
    }
  }
  UpdateSpeedAnimations();
  UpdateCollisionClip();
  DrawDebugInfo();
  // Debug strings last one frame and are dropped even when debug drawing is off, so they cannot
  // pile up.
  m_DebugStrings.clear();
}

void CUnit::EnableSkinning(bool enable) {
  for (const auto& binding : m_pAnimationController->m_SkeletalBindings)
    if (binding->modifier) binding->modifier->m_bEnabled = enable;
}

void CUnit::ShowMesh(bool visible) {
  if (m_pGeomObject) {
    m_pGeomObject->SetVisible(visible, false);
    for (Object* child : m_pGeomObject->m_Children)
      if (child->GetType() == 0) static_cast<GeomObject*>(child)->SetVisible(visible, true);
  }
  EnableSkinning(visible);
}

bool CUnit::IsInViewFrustum() {
  if (!m_pRootDummy) return true;
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_BoxCorners[i], &m_pRootDummy->m_World);
  // The box is rejected only when no corner is strictly on the positive side of some plane. For
  // the plane x = 0 facing +x, corners at -5 and 3 pass, while -5 and -1 fail. A box outside near
  // a frustum corner can still pass, which costs drawing but hides nothing visible.
  for (const D3DXPLANE& plane : Camera::FrustumPlanes) {
    bool inside = false;
    for (const D3DXVECTOR3& c : corners) inside = inside || plane.a * c.x + plane.b * c.y + plane.c * c.z + plane.d > 0;
    if (!inside) return false;
  }
  return true;
}

void CUnit::SetUsageFrustumCulling(bool flag) {
  m_bFrustumCulling = flag;
  // Update stops touching visibility once culling is off, so a mesh hidden by the last test has to
  // be shown here.
  if (!flag) ShowMesh(true);
}

void CUnit::DrawDebugInfo() {
  if (!m_bDebugInfo) return;
  CDebugInfo* debug = CDebugInfo::Instance();
  const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
  int x, y;
  if (ProjectToScreen(m_vPosition, &x, &y)) {
    std::vector<std::string> lines{m_Name,
                                   FormatString("Angle: %f", m_fHeading * kRadiansToDegrees),
                                   FormatString("Speed: %f", m_fSpeed),
                                   FormatString("State: %s", GetStateName(m_State)),
                                   FormatString("Position: %.1f, %.1f, %.1f", m_vPosition.x, m_vPosition.y,
                                                m_vPosition.z)};
    lines.insert(lines.end(), m_DebugStrings.begin(), m_DebugStrings.end());
    for (const auto& variable : m_Variables) lines.push_back(variable.first + ": " + variable.second);
    // Lines stand 10 pixels apart downwards from the projected position: the name at y, the state
    // at y + 30, then the frame's strings and the variables.
    for (size_t i = 0; i < lines.size(); ++i)
      debug->AddText(static_cast<unsigned>(x), static_cast<unsigned>(y + 10 * static_cast<int>(i)), lines[i], white,
                     false);
  }
  float c = m_fRadius * 5.0f;
  if (c < 0.0f) c = 100.0f;
  const D3DXVECTOR3 top = m_vPosition + D3DXVECTOR3(0, 0, c * 0.5f);
  // Draws an upright triangle from the unit to a tip along the direction and a point above the
  // unit: radius 20 gives a length of 100 and a height of 50.
  const auto triangle = [&](const D3DXVECTOR3& direction, const D3DXCOLOR& colour) {
    const D3DXVECTOR3 tip = m_vPosition + direction * c;
    debug->AddLine(m_vPosition, tip, colour);
    debug->AddLine(m_vPosition, top, colour);
    debug->AddLine(tip, top, colour);
  };
  triangle(m_vDirection, D3DXCOLOR(1.0f, 0.0f, 0.0f, 1.0f));
  if (IsSet(m_vTurnStart)) triangle(m_vTurnStart, D3DXCOLOR(0.0f, 0.0f, 1.0f, 1.0f));
  m_Path.DrawDebug(debug);
  debug->AddBox(m_vDestination, 10.0f, white);
  DrawBoundingBox();
}

void CUnit::DrawBoundingBox() {
  if (!m_pRootDummy) return;
  // Four bottom edges, four top edges, then the four uprights joining corner i to i + 4.
  static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                    {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_BoxCorners[i], &m_pRootDummy->m_World);
  for (const auto& edge : kEdges)
    CDebugInfo::Instance()->AddLine(corners[edge[0]], corners[edge[1]], D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f));
}

// Copies settings along with running state such as heading, state and wait times. Name, position,
// path, mesh, manager and coroutines stay this unit's own.
void CUnit::CopyFrom(const CUnit& other) {
  m_fSpeed = other.m_fSpeed;
  m_fResolveTime = other.m_fResolveTime;
  m_fWaitUntil = other.m_fWaitUntil;
  m_fHeading = other.m_fHeading;
  m_fRotationSpeed = other.m_fRotationSpeed;
  m_fZPosChangeSpeed = other.m_fZPosChangeSpeed;
  m_State = other.m_State;
  m_AvoidSide = other.m_AvoidSide;
  m_bPositionFromSurface = other.m_bPositionFromSurface;
  m_bPriorityWhileResolving = other.m_bPriorityWhileResolving;
  m_bDebugInfo = other.m_bDebugInfo;
  m_bAvoidCollisions = other.m_bAvoidCollisions;
  m_fAvoidUntil = other.m_fAvoidUntil;
  m_bUseAcceleration = other.m_bUseAcceleration;
  m_SpeedProfile = other.m_SpeedProfile;
  m_bUseRotAcceleration = other.m_bUseRotAcceleration;
  m_RotProfile = other.m_RotProfile;
  m_bPushLowerPriority = other.m_bPushLowerPriority;
  m_bFrustumCulling = other.m_bFrustumCulling;
  m_fBoundingBoxScale = other.m_fBoundingBoxScale;
  m_fScale = other.m_fScale;
}
