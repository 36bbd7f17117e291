// Host-only members of the scene nodes and the scene, and free geometry
// helpers.
#include "GeometryExtras.h"

#include <cmath>
#include <regex>

#include "Camera.h"
#include "ControlledCamera.h"
#include "GeomObject.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "Object.h"
#include "Scene.h"

namespace {

// From the name's entry on, the first node of the kind.
Object* FindOfKind(const Scene::ObjectMap& objects, const std::string& name, int kind) {
  // An unknown name starts at end() and so gives null.
  for (auto it = objects.find(name); it != objects.end(); ++it)
    if (it->second && it->second->GetType() == kind) return it->second;
  return nullptr;
}

// The arcsine is NaN for input outside -1..1 and for 0/0; the flag tells the caller that the zero
// is a substitute.
float AngleOrZero(float angle, bool& notANumber) {
  notANumber = std::isnan(angle);
  return notANumber ? 0.0f : angle;
}

// Turns a difference of more than half a turn into the equivalent one the other way: 5 becomes
// -1.283 and -4 becomes 2.283. It corrects by one turn only, so the input must lie within a full
// turn.
float ShortWay(float delta) {
  if (std::fabs(delta) > 3.1415927f) delta = (delta < 0.0f ? 1.0f : -1.0f) * (6.2831855f - std::fabs(delta));
  return delta;
}

}  // namespace

// ---- Object, GeomObject, Scene ----

void Object::AddMatrixFrame(unsigned timeMs, const D3DXMATRIX& matrix) {
  // Times and matrices are parallel lists, so both must grow together. Times are kept in seconds:
  // 1500 ms is stored as 1.5.
  if (!m_KeyMatrices) m_KeyMatrices = std::make_shared<std::vector<D3DXMATRIX>>();
  if (!m_KeyTimes) m_KeyTimes = std::make_shared<std::vector<float>>();
  m_KeyMatrices->push_back(matrix);
  m_KeyTimes->push_back(static_cast<float>(timeMs) * 0.001f);
}

void Object::StopMatrixAnimation(bool recursive, bool rewind) {
  // With fewer than two keys there is nothing to stop or rewind on this node, but the children are
  // still visited.
  if (m_KeyMatrices && m_KeyMatrices->size() >= 2) {
    if (rewind) {
      m_Local = m_KeyMatrices->front();
      if (m_bFrozen) Unfreeze();
    }
    m_bRunning = false;
  }
  if (recursive)
    for (Object* child : m_Children) child->StopMatrixAnimation(true, rewind);
}

// The key lists are held by shared pointers, so nodes may share them. After this, frames added
// here no longer reach the others; a null list stays null.
void Object::UnshareAnimationFrames() {
  if (m_KeyMatrices) m_KeyMatrices = std::make_shared<std::vector<D3DXMATRIX>>(*m_KeyMatrices);
  if (m_KeyTimes) m_KeyTimes = std::make_shared<std::vector<float>>(*m_KeyTimes);
}

void GeomObject::StartMeshAnimation(unsigned startMs, unsigned endMs, float offsetMs, float speed, int loopCount,
                                    bool rewindWhenDone) {
  if (m_MeshFrames.size() < 2 || startMs >= endMs) return;
  // Compares after the conversion because large times can round to the same float, as 16777216 and
  // 16777217 do. The animation is then left unchanged, while the steps below still run.
  if (static_cast<float>(endMs) * 0.001f != static_cast<float>(startMs) * 0.001f) {
    m_MeshAnimation.m_nLoopCount = loopCount;
    m_MeshAnimation.m_fRangeStart = static_cast<float>(startMs) * 0.001f;
    m_MeshAnimation.m_fRangeLength = static_cast<float>(endMs - startMs) * 0.001f;
    m_MeshAnimation.m_Timer.SetSpeed(speed);
    m_MeshAnimation.m_bRewindWhenDone = rewindWhenDone;
    m_MeshAnimation.m_bRunning = true;
    m_MeshAnimation.m_Timer.SetTime(offsetMs * 0.001f);
  }
  if (m_bFrozen) Unfreeze();
  for (Mesh* mesh : m_Meshes) mesh->SetVertexBufferUsage(mesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
}

void GeomObject::AddMeshFrame(unsigned timeMs, const std::vector<SoftwareMesh*>& meshes) {
  // The frame stores raw pointers, so it takes a reference on each mesh to keep it alive.
  for (SoftwareMesh* mesh : meshes) mesh->AddRef();
  m_MeshFrames.push_back(MeshFrame{static_cast<float>(timeMs) * 0.001f, meshes});
}

void GeomObject::AddMeshAnimationCallback(float time, const std::function<void(void*, Object*, float)>& callback,
                                          void* userData) {
  m_MeshAnimationCallbacks.push_back(AnimationCallback{time, callback, userData});
}

void Scene::SwitchToControlledCamera() { m_pCurrentCamera = CControlledCamera::GetInstance(m_pCurrentCamera); }

GeomObject* Scene::FindGeomObject(const std::string& name) {
  // The cast is unchecked and relies on kind 0 being reported by GeomObject nodes alone; the light
  // and camera lookups depend on 1 and 2 likewise.
  return static_cast<GeomObject*>(FindOfKind(m_Objects, name, 0));
}

Light* Scene::FindLight(const std::string& name) { return static_cast<Light*>(FindOfKind(m_Objects, name, 1)); }

Camera* Scene::FindCamera(const std::string& name) { return static_cast<Camera*>(FindOfKind(m_Objects, name, 2)); }

// The pattern must match the whole name: "wood" misses "wood_dark", while "wood.*" finds it. An
// invalid pattern is logged and no callback runs.
void Scene::ForEachMaterial(const std::string& pattern, const std::function<void(Material*, void*)>& callback,
                            void* userValue) {
  std::regex expression;
  try {
    expression = std::regex(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    LogPrintf(MainLog, "Error: invalid material name pattern \"%s\"\n", pattern.c_str());
    return;
  }
  for (auto& item : m_Materials)
    if (std::regex_match(item.first, expression)) callback(item.second, userValue);
}

void Scene::SetLoadHook(const std::string& pattern, const std::function<void(bool)>& callback) {
  // Setting a hook again for the same pattern replaces the earlier one.
  m_LoadHooks[pattern] = callback;
}

// ---- Free helpers ----

bool IntersectSegmentPlane(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXPLANE& plane, D3DXVECTOR3* out) {
  const D3DXVECTOR3 d = p1 - p0;
  const float den = d.x * plane.a + d.y * plane.b + d.z * plane.c;
  // Near zero the segment runs parallel to the plane and has no single crossing point. The negated
  // test also rejects NaN.
  if (!(std::fabs(den) > 1.1920929e-7f)) return false;
  // Measured back from p1, so 0 is p1 and 1 is p0. For the plane z = 0 with p0.z = 4 and p1.z =
  // -1, t is -1 / -5 = 0.2 and the point gets z = -1 + 5 * 0.2 = 0.
  const float t = (plane.a * p1.x + plane.b * p1.y + plane.c * p1.z + plane.d) / den;
  if (!(t >= 0.0f && t <= 1.0f)) return false;
  *out = p1 - d * t;
  return true;
}

// Narrows the range tmin..tmax to the part of the ray between low and high on one axis. Calling it
// for each axis with the same pair tests a box. With o = 0, d = 2, low = 4 and high = 6 the slab
// covers 2..3.
bool ClipRayToSlab(float& tmin, float& tmax, float o, float d, float low, float high) {
  // A ray parallel to the slab cannot be divided by d; it passes if it starts between the bounds,
  // and the range stays as it was.
  if (d > -1e-5f && d < 1e-5f) return !(o < low || o > high);
  if ((o < low && d < 0.0f) || (o > high && d > 0.0f)) return false;
  const float t1 = (high - o) / d, t2 = (low - o) / d;
  tmin = std::fmax(tmin, std::fmin(t1, t2));
  tmax = std::fmin(tmax, std::fmax(t1, t2));
  if (tmin > tmax) return false;
  // A range that ends before 0 lies wholly behind the origin.
  return tmax >= 0.0f;
}

// Yaw is measured about z from the x axis. Pitch is the negated arcsine of z, so v should have
// unit length. Either output may be null.
bool DirectionToAngles(const D3DXVECTOR3& v, float* yaw, float* pitch) {
  bool notANumber = false;
  if (yaw) {
    float angle = AngleOrZero(std::asin(v.y / std::sqrt(v.x * v.x + v.y * v.y)), notANumber);
    // The arcsine covers only the half with x >= 0, so the other half is mirrored: (-1, 0, 0)
    // gives pi instead of 0.
    if (v.x < 0.0f) angle = 3.1415927f - angle;
    *yaw = angle;
  }
  if (pitch) *pitch = AngleOrZero(-std::asin(v.z), notANumber);
  return notANumber;
}

void InterpolateDirection(D3DXVECTOR3* out, const D3DXVECTOR3& from, const D3DXVECTOR3& to, float t) {
  D3DXVECTOR3 a, b;
  D3DXVec3Normalize(&a, &from);
  D3DXVec3Normalize(&b, &to);
  float yawA, pitchA, yawB, pitchB;
  DirectionToAngles(a, &yawA, &pitchA);
  DirectionToAngles(b, &yawB, &pitchB);
  // Blends the angles, not the vectors, and takes the short way round: from yaw 3.0 to -1.5 the
  // difference of -4.5 becomes 1.783.
  const float yaw = yawA + ShortWay(yawB - yawA) * t, pitch = pitchA + ShortWay(pitchB - pitchA) * t;
  D3DXMATRIX aboutY, aboutZ;
  D3DXMatrixRotationY(&aboutY, pitch);
  D3DXMatrixRotationZ(&aboutZ, yaw);
  // Pitch turns the x axis first, then yaw turns the result about z. This undoes
  // DirectionToAngles, whose negated pitch matches the direction of the rotation about y.
  const D3DXMATRIX turn = aboutY * aboutZ;
  const D3DXVECTOR3 x(1, 0, 0);
  D3DXVec3TransformCoord(out, &x, &turn);
}

// ---- ObjectRecordRegistry ----

std::unique_ptr<ObjectRecordRegistry::RecordList> ObjectRecordRegistry::s_pList;

ObjectRecordRegistry::RecordList& ObjectRecordRegistry::GetOrCreate() {
  if (!s_pList) s_pList.reset(new RecordList);
  return *s_pList;
}

// Takes ownership of the list and deletes the previous one, along with records that nothing else
// holds. Null leaves no list, and Get then returns null until GetOrCreate makes a new one.
void ObjectRecordRegistry::Reset(RecordList* list) { s_pList.reset(list); }

ObjectRecordRegistry::RecordList* ObjectRecordRegistry::Get() { return s_pList.get(); }

// The list owns the record, so the returned pointer holds only as long as the list or another
// shared owner keeps it.
ObjectRecordRegistry::Record* ObjectRecordRegistry::Add() {
  RecordList& list = GetOrCreate();
  list.push_back(std::make_shared<Record>());
  return list.back().get();
}

ObjectRecord* GeomObject::GetRecord() {
  // The node holds its record weakly. Once the registry has dropped it, the lock fails and a new
  // record is added.
  if (std::shared_ptr<ObjectRecord> kept = m_pRecord.lock()) return kept.get();
  ObjectRecordRegistry::Add();
  m_pRecord = ObjectRecordRegistry::Get()->back();
  return ObjectRecordRegistry::Get()->back().get();
}
