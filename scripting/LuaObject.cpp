/*
 * Gives scripts methods on scene nodes and geometry nodes. LuaClass calls a table entry, WithNode
 * turns away wrappers without a node, and the function reads its arguments from the top of the Lua
 * stack, last one first. A wrong number, string or boolean is logged along with the node's name
 * and the call gives up, while a wrapper argument of the wrong class raises a Lua error.
 * Rotations, scaling and matrix copies write the node's local matrix; SetPosition also updates its
 * transform. A wrapper deletes its animation controller when it goes, but not its node.
 */
#include "LuaObject.h"

#include <d3dx9.h>

#include <climits>
#include <cmath>
#include <string>

#include "AnimationController.h"
#include "Camera.h"
#include "DebugInfo.h"
#include "DebugText.h"
#include "LuaScene.h"
#include "GeomObject.h"
#include "Log.h"
#include "LuaArgs.h"
#include "Material.h"
#include "Mesh.h"
#include "Object.h"
#include "Scene.h"
#include "Unit.h"
#include "UnitGeometry.h"


namespace {

// Degrees to radians in single precision.
const float kDegrees = 0.017453294f;

void ObjectLine(lua_Object* self) {
  LogPrintf(MainLog, "\tObject name: \"%s\"\n", self->m_pObject->GetName().c_str());
}
void GeomLine(lua_Object* self) {
  LogPrintf(MainLog, "\tlua_GeomObject name: \"%s\"\n", self->m_pObject->GetName().c_str());
}
void BadObject(lua_Object* self, const char* message) {
  LogPrintf(MainLog, "%s", message);
  ObjectLine(self);
}
// The message goes through "%s" because SetMaterial puts a script's material name into it, whose
// percent signs would otherwise be read as formats.
void BadGeom(lua_Object* self, const std::string& message) {
  LogPrintf(MainLog, "%s", message.c_str());
  GeomLine(self);
}

// Unchecked: it relies on the wrapper being a lua_GeomObject whose node is a GeomObject, so
// functions that use it appear only in that class's method table.
GeomObject* Geom(lua_Object* self) { return static_cast<GeomObject*>(self->m_pObject); }

void Unfrozen(Object* node) {
  if (node->m_bFrozen) node->Unfreeze();
}

int GetPosition(lua_Object* self, lua_State* L) { return PushVector(L, *self->m_pObject->GetPosition()); }

int SetPosition(lua_Object* self, lua_State* L) {
  double x, y, z;
  if (!PopNumber(L, &z) || !PopNumber(L, &y) || !PopNumber(L, &x)) {
    BadObject(self, "Object Error: bad parameters at function Object::SetPosition\n");
    return 0;
  }
  Object* node = self->m_pObject;
  // Replaces the whole local matrix: any rotation or scale the node had is lost, not only its old
  // position.
  D3DXMatrixTranslation(&node->m_Local, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
  Unfrozen(node);
  // The update runs at once, unlike in Transform and CopyMatrix; a node without a parent is given
  // the identity as its parent's matrix.
  D3DXMATRIX parent;
  if (node->m_pParent) parent = node->m_pParent->m_World;
  else D3DXMatrixIdentity(&parent);
  node->UpdateTransform(parent);
  return 0;
}

int AddAnimation(lua_Object* self, lua_State* L) {
  self->m_pAnimationController->LuaAddAnimation(L, self->m_pObject);
  return 0;
}
int StartAnimation(lua_Object* self, lua_State* L) {
  self->m_pAnimationController->LuaStart(L);
  return 0;
}
int StopAnimation(lua_Object* self, lua_State* L) {
  self->m_pAnimationController->LuaStop(L);
  return 0;
}

// The node of the wrapper argument for Link and Unlink; logs and gives null
// for an inert wrapper or one without a node.
Object* LinkArgument(lua_Object* self, lua_State* L, const char* method) {
  // With no argument, index 1 makes Check raise the usual argument error, where index 0 would not
  // be a valid stack position. A lua_GeomObject wrapper is refused as well, since acceptGeom is
  // false.
  lua_Object* wrapper = CheckObjectArg(L, lua_gettop(L) > 0 ? lua_gettop(L) : 1, false);
  lua_pop(L, 1);
  if (!wrapper) {
    LogPrintf(MainLog, "lua_Object::%s wrong argument passed\n", method);
    ObjectLine(self);
    return nullptr;
  }
  if (!wrapper->m_pObject) {
    LogPrintf(MainLog, "lua_Object::%s lua_Object does not have attached Object\n", method);
    ObjectLine(self);
  }
  return wrapper->m_pObject;
}

int Link(lua_Object* self, lua_State* L) {
  Object* child = LinkArgument(self, L, "Link");
  if (!child) return 0;
  Object* parent = self->m_pObject;
  D3DXMATRIX inverse;
  // This matrix takes world space into the parent's space: with a parent moved to x 10 and neither
  // turned nor scaled, world x 12 becomes 2.
  D3DXMatrixInverse(&inverse, nullptr, &parent->m_World);
  Reparent(child, parent, inverse);
  return 0;
}

int Unlink(lua_Object* self, lua_State* L) {
  Object* child = LinkArgument(self, L, "Unlink");
  // The argument is checked before the scene, so a wrong one is reported even when the wrapper has
  // no scene; without a scene or root the child keeps its parent.
  if (!child || !self->m_pScene || !self->m_pScene->GetRoot()) return 0;
  Object* root = self->m_pScene->GetRoot();
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &root->m_Local);
  self->m_pObject->RemoveChild(child);
  Reparent(child, root, inverse);
  return 0;
}

int Clone(lua_Object* self, lua_State* L) {
  std::string postfix;
  if (!PopString(L, &postfix)) {
    BadObject(self, "Object Error: bad parameters at function lua_Object::Clone\n");
    return 0;
  }
  lua_Scene::AddCopy(self->m_pScene, new Object(*self->m_pObject, self->m_pObject->GetName() + postfix));
  return 0;
}

int GetName(lua_Object* self, lua_State* L) {
  lua_pushstring(L, self->m_pObject->GetName().c_str());
  return 1;
}

int IsAnimationStarted(lua_Object* self, lua_State* L) {
  std::string name;
  if (!PopString(L, &name)) {
    BadObject(self, "Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, self->m_pAnimationController->IsAnimationStarted(name));
  return 1;
}

int OutputDebugInfo(lua_Object* self, lua_State* L) {
  bool flag;
  if (!PopBoolean(L, &flag)) {
    BadObject(self, "Object Error: bad parameters at function lua_Object::OutputDebugInfo\n");
    return 0;
  }
  self->m_bOutputDebugInfo = flag;
  CheckStackSize(L, 0, "lua_Object::OutputDebugInfo");
  return 0;
}

int SetBoundingBoxSize(lua_Object* self, lua_State* L) {
  double size;
  if (!PopNumber(L, &size)) {
    BadObject(self, "Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n");
    return 0;
  }
  self->m_fBoundingBoxSize = static_cast<float>(size);
  CheckStackSize(L, 0, "lua_Object::SetBoundingBoxSize");
  return 0;
}

int SetStartAnimationFromParent(lua_Object* self, lua_State* L) {
  bool flag, recursive;
  if (!PopBoolean(L, &recursive)) {
    BadObject(self, "Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n");
    return 0;
  }
  if (!PopBoolean(L, &flag)) {
    BadObject(self, "Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n");
    return 0;
  }
  self->m_pObject->SetStartAnimationFromParent(flag, recursive);
  CheckStackSize(L, 0, "lua_Object::SetStartAnimationFromParent");
  return 0;
}

int GetDistanceToUnit(lua_Object* self, lua_State* L) {
  // Anything but a userdata is logged and answered with 0; a userdata of another class gets past
  // this test and raises an error in Check.
  if (lua_gettop(L) < 1 || lua_type(L, -1) != LUA_TUSERDATA) {
    BadObject(self, "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n");
    lua_pushnumber(L, 0);
    return 1;
  }
  CUnit* unit = LuaClass<CUnit>::Check(L, lua_gettop(L));
  lua_pop(L, 1);
  lua_pushnumber(L, unit ? Distance(*self->m_pObject->GetPosition(), unit->m_vPosition) : 0.0f);
  CheckStackSize(L, 1, "lua_Object::GetDistanceToUnit");
  return 1;
}

int GetDistanceToCamera(lua_Object* self, lua_State* L) {
  Camera* camera = self->m_pScene ? self->m_pScene->GetCurrentCamera() : nullptr;
  // Without a scene or camera the script gets nil here, not the 0 that GetDistanceToUnit gives for
  // a missing unit.
  if (!camera) return 0;
  lua_pushnumber(L, Distance(*self->m_pObject->GetPosition(), *camera->GetPosition()));
  return 1;
}

int SetAnimationSpeed(lua_Object* self, lua_State* L) {
  double speed;
  std::string name;
  if (!PopNumber(L, &speed)) {
    BadObject(self, "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n");
    return 0;
  }
  if (!PopString(L, &name)) {
    BadObject(self, "Error: bad parameter(1) at function lua_Object::SetAnimationSpeeed. expected string\n");
    return 0;
  }
  self->m_pAnimationController->SetAnimationSpeed(name, static_cast<float>(speed));
  return 0;
}

// Prints a node before its children with one dash per level: a root A, its child B and B's child C
// come out as "A", -"B" and --"C".
void PrintNode(Object* node, int depth) {
  for (int i = 0; i < depth; ++i) LogPrintf(MainLog, "-");
  LogPrintf(MainLog, "\"%s\"\n", node->GetName().c_str());
  for (Object* child : node->m_Children) PrintNode(child, depth + 1);
}

int PrintHierarchyToLog(lua_Object* self, lua_State*) {
  LogPrintf(MainLog, "Hierarchy.\n");
  PrintNode(self->m_pObject, 0);
  return 0;
}

// The other wrapper's node for the matrix copies; a userdata holding no
// wrapper is left on the stack for the check.
int CopyMatrix(lua_Object* self, lua_State* L, bool world, const char* check) {
  lua_Object* other = CheckObjectArg(L, lua_gettop(L) > 0 ? lua_gettop(L) : 1, false);
  if (other) {
    lua_pop(L, 1);
    if (other->m_pObject) {
      // World copying puts the other node's world matrix into this node's local one, so both end
      // in the same place only if this node's parent has an identity world matrix.
      self->m_pObject->m_Local = world ? other->m_pObject->m_World : other->m_pObject->m_Local;
      Unfrozen(self->m_pObject);
    }
  }
  CheckStackSize(L, 0, check);
  return 0;
}
int SetMatrixFromObject(lua_Object* self, lua_State* L) {
  return CopyMatrix(self, L, false, "lua_Object::SetMatrixFromObject");
}
int SetMatrixFromObjectAbs(lua_Object* self, lua_State* L) {
  return CopyMatrix(self, L, true, "lua_Object::SetMatrixFromObjectAbs");
}

// Local matrix = before x local x after, by an angle or factor argument.
enum class Turn { X, Y, Z, ParentZ, Scale };

// D3DX multiplies row vectors, so a matrix on the left acts first, about the node's own origin and
// axes, and one on the right acts last, about the parent's. For a node at local (1, 0, 0),
// RotateParentZ(90) carries it to (0, 1, 0), while RotateZ(90) turns it where it stands.
int Transform(lua_Object* self, lua_State* L, Turn turn, const char* method) {
  double value;
  if (!PopNumber(L, &value)) {
    LogPrintf(MainLog, "Object Error: bad parameter (1) at function lua_Object::%s expected number\n", method);
    ObjectLine(self);
    return 0;
  }
  const float angle = static_cast<float>(value) * kDegrees;
  D3DXMATRIX m;
  D3DXMATRIX& local = self->m_pObject->m_Local;
  switch (turn) {
    case Turn::X:
      local = *D3DXMatrixRotationX(&m, angle) * local;
      break;
    case Turn::Y:
      local = *D3DXMatrixRotationY(&m, angle) * local;
      break;
    case Turn::Z:
      local = *D3DXMatrixRotationZ(&m, angle) * local;
      break;
    case Turn::ParentZ:
      local = local * *D3DXMatrixRotationZ(&m, angle);
      break;
    case Turn::Scale: {
      const float s = static_cast<float>(value);
      // The factor multiplies the scale already in the matrix: 2 given twice makes 4.
      local = *D3DXMatrixScaling(&m, s, s, s) * local;
      break;
    }
  }
  Unfrozen(self->m_pObject);
  CheckStackSize(L, 0, FormatString("lua_Object::%s", method).c_str());
  return 0;
}
int RotateX(lua_Object* self, lua_State* L) { return Transform(self, L, Turn::X, "RotateX"); }
int RotateY(lua_Object* self, lua_State* L) { return Transform(self, L, Turn::Y, "RotateY"); }
int RotateZ(lua_Object* self, lua_State* L) { return Transform(self, L, Turn::Z, "RotateZ"); }
int RotateParentZ(lua_Object* self, lua_State* L) { return Transform(self, L, Turn::ParentZ, "RotateParentZ"); }
int SetScale(lua_Object* self, lua_State* L) { return Transform(self, L, Turn::Scale, "SetScale"); }

int GetEulerAngles(lua_Object* self, lua_State* L) {
  // The world matrix is read, which Transform does not rewrite itself, so a turn just made may not
  // show yet.
  const D3DXMATRIX& w = self->m_pObject->m_World;
  const float x = std::asin(w._13);
  // A pure turn by 30 degrees about Z has _21 = -0.5 and _22 = 0.866, so atan2 gives -0.5236 and
  // the sign change below makes it 0.5236 radians.
  float y = std::atan2(w._21, w._22);
  // The sign stays as it is only when x reaches pi/2, where _13 is 1; written negated, the test
  // also flips y for a NaN x.
  if (!(x >= 1.5707964f)) y = -y;
  PushVector(L, D3DXVECTOR3(x, y, 0.0f));
  CheckStackSize(L, 1, "lua_Object::GetEulerAngles");
  return 1;
}

int GetParentName(lua_Object* self, lua_State* L) {
  lua_pushstring(L, self->m_pObject->m_ParentName.c_str());
  return 1;
}

// --- lua_GeomObject's own ---

int GeomClone(lua_Object* self, lua_State* L) {
  std::string postfix, parentName;
  if (!PopString(L, &parentName) || !PopString(L, &postfix)) {
    BadObject(self, "Object Error: bad parameters at function lua_GeomObject::Clone\n");
    return 0;
  }
  Object* parent = self->m_pScene ? self->m_pScene->GetObject(parentName, Object::kNode) : nullptr;
  GeomObject::Clone(Geom(self), postfix, self->m_pScene, parent, true, true, true);
  return 0;
}

int IsVisible(lua_Object* self, lua_State* L) {
  lua_pushboolean(L, Geom(self)->IsVisible());
  return 1;
}

int SetVisible(lua_Object* self, lua_State* L) {
  bool visible;
  if (!PopBoolean(L, &visible)) {
    BadObject(self, "Object Error: bad parameters at function lua_GeomObject::SetVisible\n");
    return 0;
  }
  Geom(self)->SetVisible(visible, true);
  return 0;
}

int AddMeshAnimation(lua_Object* self, lua_State* L) {
  double start, end;
  std::string name;
  if (!PopNumber(L, &end) || !PopNumber(L, &start) || !PopString(L, &name)) {
    BadGeom(self, "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation\n");
    return 0;
  }
  self->m_pAnimationController->AddMeshAnimation(name, Geom(self), FrameNumber(start), FrameNumber(end));
  CheckStackSize(L, 0, "lua_GeomObject::AddMeshAnimation");
  return 0;
}

int AddSkeletalAnimation(lua_Object* self, lua_State* L) {
  double start, end;
  std::string name, rootBone;
  if (!PopNumber(L, &end) || !PopNumber(L, &start) || !PopString(L, &rootBone) || !PopString(L, &name)) {
    BadGeom(self, "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation\n");
    return 0;
  }
  self->m_pAnimationController->AddSkeletalAnimation(name, FrameNumber(start), FrameNumber(end), self->m_pScene,
                                                     rootBone, self->m_pObject->GetName());
  CheckStackSize(L, 0, "lua_GeomObject::AddSkeletalAnimation");
  return 0;
}

// Truncated toward zero and taken as unsigned 32-bit; values past that range
// give an index no node has.
unsigned MeshIndex(double value) {
  // The negated test also catches NaN. The result is still only a candidate, which MeshInRange
  // compares with the mesh count.
  if (!(value > -2147483649.0 && value < 4294967296.0)) return 0xFFFFFFFFu;
  // A double of -1 or less has no defined conversion to unsigned, so it goes through a 64-bit
  // integer: 2.7 gives 2, -0.5 gives 0 and -1 gives 4294967295.
  return static_cast<unsigned>(static_cast<long long>(value));
}

// A node without meshes refuses every index and logs the range as [0, -1].
bool MeshInRange(lua_Object* self, unsigned index, const char* method) {
  const size_t count = Geom(self)->GetNumMeshes();
  if (index < count) return true;
  BadGeom(self, FormatString("Error at function lua_GeomObject::%s, mesh number must be in range [%d, %d].\n", method,
                             0, static_cast<int>(count) - 1));
  return false;
}

int SetMaterial(lua_Object* self, lua_State* L) {
  double index;
  std::string name;
  if (!PopNumber(L, &index)) {
    BadGeom(self, "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n");
    return 0;
  }
  if (!PopString(L, &name)) {
    BadGeom(self, "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n");
    return 0;
  }
  CheckStackSize(L, 0, "lua_GeomObject::SetMaterial");
  Material* material = self->m_pScene ? self->m_pScene->GetMaterial(name) : nullptr;
  if (!material) {
    BadGeom(self, FormatString("Error at function lua_GeomObject::SetMaterial, no material with name %s.\n",
                               name.c_str()));
    return 0;
  }
  const unsigned mesh = MeshIndex(index);
  if (MeshInRange(self, mesh, "SetMaterial")) Geom(self)->GetMesh(mesh)->SetMaterial(material);
  return 0;
}

int GetMaterialName(lua_Object* self, lua_State* L) {
  double index;
  if (!PopNumber(L, &index)) {
    BadGeom(self,
            "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::GetMaterialName expected number.\n");
    return 0;
  }
  const unsigned mesh = MeshIndex(index);
  // A mesh out of range or without a material gives an empty string; only a missing or wrong
  // number gives nil.
  Material* material = MeshInRange(self, mesh, "GetMaterialName") ? Geom(self)->GetMesh(mesh)->GetMaterial() : nullptr;
  lua_pushstring(L, material ? material->GetName().c_str() : "");
  CheckStackSize(L, 1, "lua_GeomObject::GetMaterialName");
  return 1;
}

// A wrapper without a node (made by a script's own constructor call) does
// nothing; its results are nil.
template <int (*F)(lua_Object*, lua_State*)>
int WithNode(lua_Object* self, lua_State* L) {
  if (!self->m_pObject) return 0;
  return F(self, L);
}

// The method table of lua_GeomObject needs functions taking that type, and a pointer to a function
// taking the base does not convert, so this adapter passes the object on.
template <int (*F)(lua_Object*, lua_State*)>
int GeomWithNode(lua_GeomObject* self, lua_State* L) {
  return WithNode<F>(self, L);
}

}  // namespace

#define OBJECT_METHOD(name) \
  { #name, &WithNode<name> }
#define GEOM_METHOD(name) \
  { #name, &GeomWithNode<name> }

const char lua_Object::s_LuaName[] = "lua_Object";
// Register keeps the address of each entry as the upvalue of its Lua function and stops at the
// empty name, so the array has to stay in place and keep that last entry.
const MethodEntry<lua_Object> lua_Object::s_Methods[] = {
    OBJECT_METHOD(GetPosition),
    OBJECT_METHOD(SetPosition),
    OBJECT_METHOD(AddAnimation),
    OBJECT_METHOD(StartAnimation),
    OBJECT_METHOD(StopAnimation),
    OBJECT_METHOD(Link),
    OBJECT_METHOD(Unlink),
    OBJECT_METHOD(Clone),
    OBJECT_METHOD(GetName),
    OBJECT_METHOD(IsAnimationStarted),
    {"StartUnblockedAnimation", &WithNode<StartAnimation>},
    OBJECT_METHOD(OutputDebugInfo),
    OBJECT_METHOD(SetBoundingBoxSize),
    OBJECT_METHOD(SetStartAnimationFromParent),
    OBJECT_METHOD(GetDistanceToUnit),
    OBJECT_METHOD(GetDistanceToCamera),
    OBJECT_METHOD(SetAnimationSpeed),
    OBJECT_METHOD(PrintHierarchyToLog),
    OBJECT_METHOD(SetMatrixFromObject),
    OBJECT_METHOD(SetMatrixFromObjectAbs),
    OBJECT_METHOD(RotateX),
    OBJECT_METHOD(RotateY),
    OBJECT_METHOD(RotateZ),
    OBJECT_METHOD(RotateParentZ),
    OBJECT_METHOD(SetScale),
    OBJECT_METHOD(GetEulerAngles),
    OBJECT_METHOD(GetParentName),
    {"", nullptr},
};

const char lua_GeomObject::s_LuaName[] = "lua_GeomObject";
// Method tables are not inherited: a lua_GeomObject offers just what is listed here, so it has a
// Clone that takes a parent's name but no rotation or scaling methods.
const MethodEntry<lua_GeomObject> lua_GeomObject::s_Methods[] = {
    GEOM_METHOD(GetPosition),
    GEOM_METHOD(SetPosition),
    GEOM_METHOD(AddAnimation),
    GEOM_METHOD(StartAnimation),
    GEOM_METHOD(StopAnimation),
    GEOM_METHOD(Link),
    GEOM_METHOD(Unlink),
    {"Clone", &GeomWithNode<GeomClone>},
    GEOM_METHOD(GetName),
    GEOM_METHOD(IsAnimationStarted),
    {"StartUnblockedAnimation", &GeomWithNode<StartAnimation>},
    GEOM_METHOD(SetStartAnimationFromParent),
    GEOM_METHOD(GetDistanceToUnit),
    GEOM_METHOD(GetEulerAngles),
    GEOM_METHOD(GetParentName),
    GEOM_METHOD(IsVisible),
    GEOM_METHOD(SetVisible),
    GEOM_METHOD(AddMeshAnimation),
    GEOM_METHOD(AddSkeletalAnimation),
    GEOM_METHOD(SetMaterial),
    GEOM_METHOD(GetMaterialName),
    {"", nullptr},
};

// Comparing metatables tells a lua_GeomObject from other userdata without raising an error;
// whatever is not one goes on to Check, which does raise it unless the value is a lua_Object.
lua_Object* CheckObjectArg(lua_State* L, int index, bool acceptGeom) {
  if (acceptGeom && lua_type(L, index) == LUA_TUSERDATA && lua_getmetatable(L, index)) {
    luaL_getmetatable(L, lua_GeomObject::s_LuaName);
    const bool geom = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    // The pointer was stored as a lua_GeomObject and is read as its base, which holds only while
    // lua_Object lies at the start of that class.
    if (geom) return static_cast<lua_Object*>(static_cast<LuaClassUserdata*>(lua_touserdata(L, index))->object);
  }
  return LuaClass<lua_Object>::Check(L, index);
}

// The components are stored under keys 1 to 3. A nonzero fillIndex sends them into the table at
// that position, and the new table on top stays empty; the index has to be absolute because the
// key and value are pushed before the store.
int PushVector(lua_State* L, const D3DXVECTOR3& v, int fillIndex) {
  lua_newtable(L);
  lua_getglobal(L, "Vector");
  if (lua_istable(L, -1)) lua_setmetatable(L, -2);
  else lua_pop(L, 1);
  const int table = fillIndex ? fillIndex : lua_gettop(L);
  const float c[3] = {v.x, v.y, v.z};
  for (int i = 0; i < 3; ++i) {
    lua_pushinteger(L, i + 1);
    lua_pushnumber(L, c[i]);
    lua_settable(L, table);
  }
  return 1;
}

// Truncates toward zero after rounding to float, so 12.9 becomes 12 and 16777217 becomes 16777216.
int FrameNumber(double value) {
  const float f = static_cast<float>(value);
  // NaN and values past int's range have no defined conversion, so they are handled before the
  // cast.
  if (std::isnan(f)) return 0;
  if (f <= -2147483648.0f) return INT_MIN;
  // 2147483520 is the largest float below 2^31; the next one, 2147483648, would not fit in an int.
  if (f >= 2147483520.0f) return 2147483520;
  return static_cast<int>(f);
}

lua_Object::lua_Object(lua_State*) : m_pAnimationController(new AnimationController()) {}

lua_Object::~lua_Object() {
  // The name is read from the node, so with debug output on the node has to outlive its wrapper or
  // be detached first.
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
  // Only the name depends on the projection; the box lines are handed over even when the centre is
  // off the screen.
  if (ProjectToScreen(p, &x, &y))
    debug->AddText(static_cast<unsigned>(x), static_cast<unsigned>(y), m_pObject->GetName(), white, false);
  const float h = m_fBoundingBoxSize * 0.5f;
  D3DXVECTOR3 c[8];
  // Bits 0, 1 and 2 of i choose the side in x, y and z: corner 5 is (+h, -h, +h) from the centre.
  // The box stays aligned to the axes however the node is turned.
  for (int i = 0; i < 8; ++i)
    c[i] = D3DXVECTOR3(p.x + (i & 1 ? h : -h), p.y + (i & 2 ? h : -h), p.z + (i & 4 ? h : -h));
  // Each pair differs in one bit, so it joins corners along one axis: four edges with z at -h,
  // four at +h, and four between them.
  static const int kEdges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                                    {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& edge : kEdges) debug->AddLine(c[edge[0]], c[edge[1]], white);
}

// The base destructor reads this kind to choose the indent of its log line.
lua_GeomObject::lua_GeomObject(lua_State* L) : lua_Object(L) { m_WrapperKind = kGeomObject; }

// Runs before the base destructor, which logs a second line for the same node, indented one tab
// more.
lua_GeomObject::~lua_GeomObject() {
  if (m_bOutputDebugInfo && m_pObject)
    LogPrintf(MainLog, "\tLuaGeomObject \"%s\" deleted.\n", m_pObject->GetName().c_str());
}
