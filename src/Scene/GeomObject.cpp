/*
 * Draws scene nodes built from meshes through a sorted render queue, and answers geometric
 * questions about them: bounds, picking, ray hits and screen extent. Each mesh has one part in the
 * queue; a draw refreshes the parts' keys, sorts them by layer and then key, and lets each part
 * set blending before it calls back into its owner's RenderMesh. RenderMesh pushes the device
 * states, applies the object's overrides, switches off unwanted lights, draws, and then puts
 * lights and states back. Vertex animation is a separate step that writes blended key frames into
 * the vertex buffers, so it has to run before the draw that should show it.
 */
#include "GeomObject.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <map>

#include "Camera.h"
#include "DXUtil.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "NumericHelpers.h"
#include "OccluderManager.h"
#include "Scene.h"

namespace {

// Entries are only ever added, which is what keeps size() usable as the next unused number.
std::map<IDirect3DVertexBuffer9*, int> g_VertexBufferLayers;

// Switches a device light off or on through the state manager's table.
void SwitchDeviceLight(Light* light, bool on) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  const int index = light->m_nDeviceIndex;
  // The table has slots 0 to 7; a light with any other index is left alone, and so is every light
  // while there is no device.
  if (index < 0 || index >= 8 || !manager->m_pDevice) return;
  DeviceStateManager::LightSlot& slot = manager->m_Lights[index];
  // Leaving early when the slot already matches keeps m_nEnabledLights right, because the counter
  // moves only on a real change.
  if ((slot.enabled != FALSE) == on) return;
  // The slot and the counter change only after the device has accepted the call, so they keep
  // describing the device's state.
  if (FAILED(manager->m_pDevice->LightEnable(index, on ? TRUE : FALSE))) return;
  slot.enabled = on ? TRUE : FALSE;
  manager->m_nEnabledLights += on ? 1 : -1;
}

// The low two bits of i walk round the x/y rectangle and i >= 4 selects b.z, so corner i + 4 lies
// straight across from corner i. For i = 6 the low bits give 2, hence (b.x, b.y, b.z).
D3DXVECTOR3 Corner(const D3DXVECTOR3& a, const D3DXVECTOR3& b, int i) {
  // 0 (a.x, a.y, a.z), 1 (a.x, b.y, a.z), 2 (b.x, b.y, a.z), 3 (b.x, a.y, a.z), then the same at b.z.
  static const int kX[4] = {0, 0, 1, 1}, kY[4] = {0, 1, 1, 0};
  return D3DXVECTOR3(kX[i & 3] ? b.x : a.x, kY[i & 3] ? b.y : a.y, i >= 4 ? b.z : a.z);
}

// Pairs of Corner indices, so this table depends on that numbering. The two ends of an edge differ
// in one coordinate: 1 and 5 share x and y and differ in z.
const int kBoxEdges[12][2] = {{0, 1}, {0, 3}, {0, 4}, {1, 2}, {1, 5}, {2, 3},
                              {2, 6}, {3, 7}, {4, 5}, {4, 7}, {5, 6}, {6, 7}};

}  // namespace

// RenderMesh sets this before its frustum and occlusion tests, so it can name an object whose mesh
// was then skipped.
GeomObject* GeomObject::CurrentObject = nullptr;

// A function-local static is built on first use, so a view constructed during static
// initialisation elsewhere still finds a live list.
std::vector<CObjectInformation*>& GetInspectionList() {
  static std::vector<CObjectInformation*> list;
  return list;
}

CObjectInformation::CObjectInformation() { GetInspectionList().push_back(this); }

// Delegating to the default constructor registers the copy under its own address.
// m_bInformationEnabled is not taken over and starts as true.
CObjectInformation::CObjectInformation(const CObjectInformation&) : CObjectInformation() {}

CObjectInformation::~CObjectInformation() {
  std::vector<CObjectInformation*>& list = GetInspectionList();
  auto it = std::find(list.begin(), list.end(), this);
  if (it != list.end()) list.erase(it);
}

// Numbers buffers from 0 in the order they are first asked for and returns the same number
// afterwards. Parts that draw from one buffer thus share a layer and end up next to each other in
// the queue.
int GetVertexBufferLayer(IDirect3DVertexBuffer9* buffer) {
  auto it = g_VertexBufferLayers.find(buffer);
  if (it != g_VertexBufferLayers.end()) return it->second;
  const int layer = static_cast<int>(g_VertexBufferLayers.size());
  g_VertexBufferLayers.emplace(buffer, layer);
  return layer;
}

// Render-queue parts.

GeomObjectPart::GeomObjectPart(GeomObject* owner, unsigned meshIndex, bool transparent)
    : m_pOwner(owner), m_nMeshIndex(meshIndex), m_bTransparent(transparent) {
  // The layer is compared before the key, so opaque parts come before transparent ones.
  // UpdateSortKey later adds the buffer number to 100000, which stays below 200000 while fewer
  // than 100001 buffers are numbered.
  m_nLayer = transparent ? 200000 : 100000;
}

void GeomObjectPart::Render() {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  // These are defaults for the part's kind: they are set before RenderMesh applies the owner's
  // overrides, which can replace them for the draw.
  if (m_bTransparent) {
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    manager->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  } else {
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    manager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  }
  m_pOwner->RenderMesh(manager->m_pDevice, m_nMeshIndex);
}

// Opaque parts of one layer sort near to far, transparent ones far to near through the negated
// key: at distances 50 and 10 the keys are -50 and -10, so the farther part is drawn first.
void GeomObjectPart::UpdateSortKey() {
  float key = 0.0f;
  if (Camera::ActiveCamera) {
    D3DXVECTOR3 offset = *m_pOwner->GetPosition() - *Camera::ActiveCamera->GetPosition();
    key = D3DXVec3Length(&offset);
    // A NaN key would break the strict ordering that std::sort requires of its comparison.
    if (std::isnan(key)) key = 0.0f;
  }
  // Meshes of one object share the object's distance, so the index separates them: mesh 2 at
  // distance 10 gets about 10.0002.
  key += m_nMeshIndex * 0.0001f;
  m_fSortKey = m_bTransparent ? -key : key;
  // Transparent parts stay on their single layer so that distance alone decides their order. For
  // opaque parts the layer is worked out once and then kept.
  if (m_bTransparent || m_bLayerComputed) return;
  m_bLayerComputed = true;
  const std::shared_ptr<CManagedVertexBuffer>& range = m_pOwner->GetMesh(m_nMeshIndex)->m_pVertexBuffer;
  // A range not yet uploaded is updated first, so that the pointer numbered below is the one it
  // holds after the upload.
  if (!range->m_bUploaded) range->Update();
  m_nLayer = 100000 + GetVertexBufferLayer(range->m_pBuffer);
}

// The queue stores bare pointers. A GeomObject owns its parts through m_Parts, so it has to be
// taken out of the queue before it is destroyed or its parts are cleared.
void AddRenderQueueObject(RenderQueue& queue, RenderQueueObject* object) {
  const int count = object->GetPartCount();
  for (int i = 0; i < count; ++i) queue.push_back(object->GetPart(i));
}

// Finds the parts by address, so GetPart must return the same pointers as when the object was
// added, and the part count must not have shrunk since. Parts that are not queued are skipped.
void RemoveRenderQueueObject(RenderQueue& queue, RenderQueueObject* object) {
  const int count = object->GetPartCount();
  for (int i = 0; i < count; ++i) {
    auto it = std::find(queue.begin(), queue.end(), object->GetPart(i));
    if (it != queue.end()) queue.erase(it);
  }
}

bool CompareRenderQueueParts(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b) {
  if (a->m_nLayer != b->m_nLayer) return a->m_nLayer < b->m_nLayer;
  return a->m_fSortKey < b->m_fSortKey;
}

void DrawRenderQueue(RenderQueue& queue) {
  // All keys are brought up to date before the sort, since the comparison reads them and they must
  // not change while it runs.
  for (RenderQueueObjectPart* part : queue) part->UpdateSortKey();
  std::sort(queue.begin(), queue.end(), CompareRenderQueueParts);
  for (RenderQueueObjectPart* part : queue) part->Render();
}

// Mesh animation.

void MeshAnimationState::GetFrame(int* key, float* fraction, float* time) {
  *key = 0;
  // When stopped, only the key is written; fraction and time keep the caller's values, so callers
  // initialise them.
  if (!m_bRunning) return;
  const float t = static_cast<float>(m_Timer.GetTime());
  // Folds the elapsed time into one pass; the range length must not be zero. With start 2, length
  // 3 and t = 7, u is 1 and the animation time e becomes 3.
  float u = std::fmod(t, m_fRangeLength);
  // A loop count of -1 repeats without end. Otherwise the quotient counts finished passes: with
  // length 2 and count 3 the animation stops at t = 6. The stopping call still reports the final
  // position, at the start or the end of the range.
  if (m_nLoopCount != -1 && std::floor(t / m_fRangeLength) >= m_nLoopCount) {
    m_bRunning = false;
    u = m_bRewindWhenDone ? 0.0f : m_fRangeLength;
  }
  const float e = u + m_fRangeStart;
  *time = e;
  *fraction = 0.0f;
  const std::vector<float>& T = m_KeyTimes;
  const int K = static_cast<int>(T.size());
  if (K < 2) return;
  // Guesses the key as if the keys were evenly spaced, then searches from there. For keys 0, 1, 4,
  // 5 and e = 2 the guess is 1.2, so the search starts at key 1 and finds the span 1 to 4 with
  // fraction 1/3.
  const float guess = (K - 1) * (e - T[0]) / (T[K - 1] - T[0]);
  // Written as a negation so that NaN, which arises when e and all keys are the same time, is
  // refused too. Past this test the cast yields 0 to K - 1.
  if (!(guess >= 0.0f) || guess >= K) return;
  const int g = static_cast<int>(guess);
  // The last key has no successor to blend towards, so the last pair is used at its far end: with
  // K = 4 that is key 2, fraction 1.
  if (g == K - 1) {
    *key = K - 2;
    *fraction = 1.0f;
    return;
  }
  auto take = [&](int i) {
    if (!(T[i] <= e && e <= T[i + 1])) return false;
    *key = i;
    *fraction = (e - T[i]) / (T[i + 1] - T[i]);
    return true;
  };
  // The keys ascend, so comparing e with the guessed key tells which way to walk.
  if (e >= T[g]) {
    for (int i = g; i <= K - 2; ++i)
      if (take(i)) return;
  } else {
    for (int i = g - 1; i >= 0; --i)
      if (take(i)) return;
  }
}

// Construction.

GeomObject::GeomObject(const ScenePack::GeomObject& record, Scene* scene) : Object(record.object()) {
  // The drawable meshes come from the first frame alone. With two or more frames, every frame, the
  // first included, is also kept as software meshes to blend between; with one frame, m_MeshFrames
  // and the key times stay empty.
  const int frames = record.meshframe_size();
  if (frames >= 2) m_MeshFrames.resize(frames);
  for (int i = 0; i < frames; ++i) {
    const ScenePack::MeshFrame& frame = record.meshframe(i);
    // Frame times are scaled by a thousandth: 1500 becomes 1.5.
    const float t = frame.time() * 0.001f;
    if (i == 0) {
      for (int m = 0; m < frame.mesh_size(); ++m) {
        Mesh* mesh = new Mesh(frame.mesh(m), scene, this, m, frames == 1);
        // Each list entry holds one reference, which ReleaseMeshes gives back.
        mesh->AddRef();
        m_Meshes.push_back(mesh);
      }
    }
    if (frames >= 2) {
      // Key times and m_MeshFrames must stay parallel, because UpdateMeshAnimation uses the key
      // index from GetFrame to pick the frames.
      m_MeshAnimation.m_KeyTimes.push_back(t);
      m_MeshFrames[i].time = t;
      for (const ScenePack::Mesh& packMesh : frame.mesh()) {
        SoftwareMesh* mesh = new SoftwareMesh(packMesh);
        mesh->AddRef();
        m_MeshFrames[i].meshes.push_back(mesh);
      }
    }
  }
  // Comes last because the box is the union of the boxes of the meshes added above.
  InitLocalBox();
}

GeomObject::GeomObject(const std::string& name) : Object(name) { InitLocalBox(); }

// Takes over the source's settings by assignment, then drops what belongs to the source alone and
// builds new Mesh objects owned by this one. Mesh::Clone or Mesh's copy constructor makes them,
// depending on deepCopyMeshes. ReleaseMeshes empties m_MeshFrames as well, so the copy has no
// frames to blend.
GeomObject::GeomObject(const GeomObject& source, const std::string& name, bool deepCopyMeshes)
    : Object(source, name) {
  *this = source;
  m_Children.clear();
  m_bHasChildren = false;
  // The parts shared by the assignment name the source as their owner; with an empty list, GetPart
  // creates parts that belong to this object.
  m_Parts.clear();
  m_Modifiers.clear();
  m_PendingModifiers.clear();
  ReleaseMeshes();
  m_Name = name;
  for (size_t i = 0; i < source.m_Meshes.size(); ++i) {
    Mesh* mesh = deepCopyMeshes ? source.m_Meshes[i]->Clone() : new Mesh(*source.m_Meshes[i]);
    mesh->AddRef();
    mesh->m_pOwner = this;
    mesh->m_nMeshIndex = static_cast<unsigned>(i);
    m_Meshes.push_back(mesh);
  }
}

GeomObject& GeomObject::operator=(const GeomObject& other) {
  if (this == &other) return *this;
  Object::operator=(other);
  // One reference is taken for each pointer copied below. Without it, this object and the other
  // would both give back the same reference.
  for (Mesh* mesh : other.m_Meshes) mesh->AddRef();
  for (const MeshFrame& frame : other.m_MeshFrames)
    for (SoftwareMesh* mesh : frame.meshes) mesh->AddRef();
  ReleaseMeshes();
  m_Meshes = other.m_Meshes;
  m_MeshFrames = other.m_MeshFrames;
  m_ExcludedLights = other.m_ExcludedLights;
  m_bHasExcludedLights = other.m_bHasExcludedLights;
  m_MeshAnimation = other.m_MeshAnimation;
  m_bVisible = other.m_bVisible;
  m_AmbientColor = other.m_AmbientColor;
  m_bAmbientEnabled = other.m_bAmbientEnabled;
  m_ZWrite = other.m_ZWrite;
  m_DepthBias = other.m_DepthBias;
  m_bDepthBiasSet = other.m_bDepthBiasSet;
  m_bSrcBlendSet = other.m_bSrcBlendSet;
  m_SrcBlend = other.m_SrcBlend;
  m_bDestBlendSet = other.m_bDestBlendSet;
  m_DestBlend = other.m_DestBlend;
  m_bFogColorSet = other.m_bFogColorSet;
  m_FogColor = other.m_FogColor;
  m_bAlphaTestSet = other.m_bAlphaTestSet;
  m_AlphaTest = other.m_AlphaTest;
  m_bAlphaBlendSet = other.m_bAlphaBlendSet;
  m_bAlphaBlend = other.m_bAlphaBlend;
  m_bFogSet = other.m_bFogSet;
  m_bFog = other.m_bFog;
  m_fLastMeshAnimationTime = other.m_fLastMeshAnimationTime;
  m_MeshAnimationCallbacks = other.m_MeshAnimationCallbacks;
  m_DebugFlags = other.m_DebugFlags;
  m_bMayBeOccluded = other.m_bMayBeOccluded;
  m_pStaticCuller = other.m_pStaticCuller;
  m_bCullable = other.m_bCullable;
  m_bCulled = other.m_bCulled;
  m_LocalBoxMin = other.m_LocalBoxMin;
  m_LocalBoxMax = other.m_LocalBoxMax;
  m_Parts = other.m_Parts;
  m_bLightRangeCulling = other.m_bLightRangeCulling;
  m_bFogDensitySet = other.m_bFogDensitySet;
  m_FogDensity = other.m_FogDensity;
  m_ExtraRenderStates = other.m_ExtraRenderStates;
  m_bExtraRenderStatesEnabled = other.m_bExtraRenderStatesEnabled;
  return *this;
}

GeomObject::~GeomObject() {
  ReleaseMeshes();
  m_Parts.clear();
}

// Meshes are counted intrusively and shared with clones: each object drops
// its own reference.
void GeomObject::ReleaseMeshes() {
  for (Mesh* mesh : m_Meshes) mesh->Release();
  m_Meshes.clear();
  for (MeshFrame& frame : m_MeshFrames)
    for (SoftwareMesh* mesh : frame.meshes) mesh->Release();
  // Both lists end up empty, so a second call releases nothing.
  m_MeshFrames.clear();
}

// Caches the union of the mesh boxes for SelectLights and the debug box. Vertex animation does not
// refresh it.
void GeomObject::InitLocalBox() {
  m_LocalBoxMin = GetLocalBoundingBoxMin();
  m_LocalBoxMax = GetLocalBoundingBoxMax();
}

// Object slots.

bool GeomObject::IsTransparent() {
  // The first mesh speaks for the whole object here; queue parts go by the transparency flag of
  // their own mesh instead.
  return !m_Meshes.empty() && m_Meshes[0]->m_pMaterial && IsMaterialTransparent(m_Meshes[0]->m_pMaterial);
}

void GeomObject::UpdateMeshAnimation() {
  if (m_bFrozen || !m_MeshAnimation.m_bRunning) return;
  int k = 0;
  float f = 0.0f, e = 0.0f;
  // This call may end the animation, but the running test is already past, so the final pose still
  // reaches the buffers.
  m_MeshAnimation.GetFrame(&k, &f, &e);

  // Gets both the previous and the new time, so m_fLastMeshAnimationTime may be replaced only
  // afterwards.
  FireCallbacks(m_MeshAnimationCallbacks, m_MeshAnimation.m_fRangeStart, m_MeshAnimation.m_fRangeLength,
                m_fLastMeshAnimationTime, e, this);
  m_fLastMeshAnimationTime = e;

  // Adding to k instead of subtracting from size() keeps the unsigned test right for an empty
  // frame list.
  if (size_t(k) + 1 >= m_MeshFrames.size()) return;
  const MeshFrame& a = m_MeshFrames[k];
  const MeshFrame& b = m_MeshFrames[k + 1];
  for (size_t i = 0; i < b.meshes.size() && i < m_Meshes.size() && i < a.meshes.size(); ++i) {
    Mesh* mesh = m_Meshes[i];
    BYTE* data = mesh->m_pVertexBuffer ? mesh->m_pVertexBuffer->Lock(true) : nullptr;
    if (!data) continue;
    const std::vector<SoftwareMesh::Vertex>& from = a.meshes[i]->m_Vertices;
    const std::vector<SoftwareMesh::Vertex>& to = b.meshes[i]->m_Vertices;
    // The smallest count wins, so neither frame is read nor the buffer written past its end: 3200
    // bytes at 32 per vertex hold 100 vertices. The max avoids dividing by a vertex size of 0.
    const size_t count = std::min({size_t(mesh->m_nVertices), from.size(), to.size(),
                                   size_t(mesh->m_pVertexBuffer->m_Size / std::max(1u, mesh->m_nVertexSize))});
    for (size_t j = 0; j < count; ++j) {
      float* out = reinterpret_cast<float*>(data + j * mesh->m_nVertexSize);
      const float* x = &from[j].position.x;
      const float* y = &to[j].position.x;
      // Blends the three position coordinates and the three floats after them; the rest of each
      // vertex is left as it was. With f = 0.25, values 4 and 8 give 5.
      for (int c = 0; c < 6; ++c) out[c] = (1.0f - f) * x[c] + f * y[c];
    }
  }
}

void GeomObject::Unfreeze() {
  if (m_pStaticCuller) m_pStaticCuller->RemoveObject(this);
  Object::Unfreeze();
}

// Inspection.

unsigned GeomObject::GetNumVertices() {
  unsigned sum = 0;
  for (Mesh* mesh : m_Meshes) sum += mesh->m_nVertices;
  return sum;
}

unsigned GeomObject::GetNumFaces() {
  unsigned sum = 0;
  for (Mesh* mesh : m_Meshes) sum += mesh->m_nFaces;
  return sum;
}

// Casts a ray from the eye through the pixel, in world space, and stops at the first mesh in list
// order that is hit; IntersectRay is the one that looks for the nearest. The distance is signed
// and may be null.
bool GeomObject::Pick(unsigned x, unsigned y, float* distance) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  if (!manager->m_pDevice) return false;
  D3DVIEWPORT9 viewport;
  manager->m_pDevice->GetViewport(&viewport);
  // Uses the view and projection the state manager holds at this moment, so the result fits the
  // camera set last.
  const D3DXMATRIX view(manager->GetTransform(D3DTS_VIEW));
  const D3DXMATRIX projection(manager->GetTransform(D3DTS_PROJECTION));
  D3DXMATRIX inverseView, viewProjection, inverseViewProjection;
  D3DXMatrixInverse(&inverseView, nullptr, &view);
  D3DXMatrixMultiply(&viewProjection, &view, &projection);
  D3DXMatrixInverse(&inverseViewProjection, nullptr, &viewProjection);
  const D3DXVECTOR3 zero(0, 0, 0);
  D3DXVECTOR3 eye, far;
  D3DXVec3TransformCoord(&eye, &zero, &inverseView);
  // Maps the pixel to -1..1 with y flipped, as screen rows grow downwards: in an 800 by 600
  // viewport, pixel (400, 150) becomes (0, 0.5).
  const D3DXVECTOR3 screen((2.0f * x) / viewport.Width - 1.0f, 1.0f - (2.0f * y) / viewport.Height, 2.0f);
  D3DXVec3TransformCoord(&far, &screen, &inverseViewProjection);
  const D3DXVECTOR3 direction = far - eye;
  for (Mesh* mesh : m_Meshes) {
    if (mesh->m_bFrustumTest && !mesh->m_bInFrustum) continue;
    D3DXVECTOR3 hit;
    if (!mesh->IntersectRay(&hit, nullptr, &eye, &direction, &m_World)) continue;
    if (distance) {
      // Depth 2 lies behind the eye: a hit where the screen point looks is
      // on the far side of the eye from it and counts negative.
      D3DXVECTOR3 offset = hit - eye;
      *distance = D3DXVec3Length(&offset);
      if (D3DXVec3Dot(&offset, &direction) < 0.0f) *distance = -*distance;
    }
    return true;
  }
  return false;
}

// Creates a part on first request and keeps it, so the pointer stays the same for the queue. A
// call appends at most one part, so first requests must come in the order 0, 1, 2, as
// AddRenderQueueObject makes them. The part copies the mesh's transparency at that moment.
RenderQueueObjectPart* GeomObject::GetPart(unsigned index) {
  if (m_Parts.size() <= index)
    m_Parts.push_back(std::make_shared<GeomObjectPart>(this, index, m_Meshes[index]->m_bTransparent));
  return m_Parts[index].get();
}

// Drawing.

void GeomObject::RenderMesh(IDirect3DDevice9* device, unsigned meshIndex) {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  // Culling hides the object only if it is also cullable. Debug drawing goes on for hidden
  // objects, within its own push and pop.
  if (m_Meshes.empty() || !m_bVisible || (m_bCulled && m_bCullable)) {
    if (m_DebugFlags) {
      manager->PushStates();
      manager->SetTransform(D3DTS_WORLD, &m_World);
      DrawDebugInfo(meshIndex);
      manager->PopStates();
    }
    return;
  }
  CurrentObject = this;
  manager->SetTransform(D3DTS_WORLD, &m_World);
  Mesh* mesh = m_Meshes[meshIndex];
  if (mesh->m_bFrustumTest) {
    mesh->UpdateFrustumFlag();
    // Both early returns come before PushStates, so each push keeps its matching pop. Occlusion is
    // asked only for meshes inside the frustum.
    if (!mesh->m_bInFrustum) return;
    if (mesh->IsOccluded(device)) return;
  }
  manager->PushStates();
  ApplyRenderStates(manager);
  std::set<Light*> switched;
  SelectLights(switched);
  mesh->RenderPasses(device);
  if (m_DebugFlags) DrawDebugInfo(meshIndex);
  // Turns back on what SelectLights turned off, except lights that have been disabled in the
  // meantime.
  for (Light* light : switched)
    if (light->m_bEnabled) SwitchDeviceLight(light, true);
  manager->PopStates();
}

void GeomObject::ApplyRenderStates(DeviceStateManager* manager) {
  // Depth writing is set for every draw, while the states below are touched only if their flag is
  // set and otherwise keep their current value.
  manager->SetRenderState(D3DRS_ZWRITEENABLE, m_ZWrite);
  if (m_bAmbientEnabled) manager->SetRenderState(D3DRS_AMBIENT, m_AmbientColor);
  if (m_bSrcBlendSet) manager->SetRenderState(D3DRS_SRCBLEND, m_SrcBlend);
  if (m_bDestBlendSet) manager->SetRenderState(D3DRS_DESTBLEND, m_DestBlend);
  if (m_bFogColorSet) manager->SetRenderState(D3DRS_FOGCOLOR, m_FogColor);
  if (m_bAlphaTestSet) manager->SetRenderState(D3DRS_ALPHATESTENABLE, m_AlphaTest);
  if (m_bFogSet) manager->SetRenderState(D3DRS_FOGENABLE, m_bFog ? TRUE : FALSE);
  // Direct3D 9 expects the bits of a float in this DWORD, so m_DepthBias must hold the pattern,
  // 0x3F800000 for 1.0f; the same goes for m_FogDensity.
  if (m_bDepthBiasSet) manager->SetRenderState(D3DRS_DEPTHBIAS, m_DepthBias);
  if (m_bAlphaBlendSet) manager->SetRenderState(D3DRS_ALPHABLENDENABLE, m_bAlphaBlend ? 1 : 0);
  if (m_bFogDensitySet) manager->SetRenderState(D3DRS_FOGDENSITY, m_FogDensity);
  // Applied last, so an entry here wins over a named override of the same state.
  if (m_bExtraRenderStatesEnabled)
    for (const auto& entry : m_ExtraRenderStates) manager->SetRenderState(entry.first, entry.second);
}

// Switches off lights the object excludes or that cannot reach its box, and records them so
// RenderMesh can restore them. Disabled lights are passed over, so none of them is turned on
// later.
void GeomObject::SelectLights(std::set<Light*>& switched) {
  if (m_bHasExcludedLights) {
    for (Light* light : m_ExcludedLights) {
      if (!light->m_bEnabled) continue;
      SwitchDeviceLight(light, false);
      switched.insert(light);
    }
  }
  SceneLights* sceneLights = DeviceStateManager::Instance()->m_pCurrentSceneLights;
  if (!m_bLightRangeCulling || !sceneLights) return;
  for (Mesh* mesh : m_Meshes) {
    if (!mesh->m_pMaterial) continue;
    Technique* technique = mesh->m_pMaterial->GetTechnique();
    // Culling by range needs every mesh that has a material to use this technique; a single other
    // one leaves all remaining lights on.
    if (!technique || technique->GetName() != "OmniPass") return;
  }
  D3DXMATRIX inverseWorld;
  D3DXMatrixInverse(&inverseWorld, nullptr, &m_World);
  for (Light* light : sceneLights->m_Lights) {
    if (!light->m_bEnabled) continue;
    const D3DXVECTOR3 position = *light->GetPosition();
    // A second point, one range away along world z, is taken into local space with the light, so
    // the range shrinks or grows with the object's scale: at scale 2 a range of 10 becomes 5, and
    // d2 is 25.
    const D3DXVECTOR3 reach = position + light->m_fShaderAttenuationRange * D3DXVECTOR3(0, 0, 1);
    D3DXVECTOR3 p, q;
    D3DXVec3TransformCoord(&p, &position, &inverseWorld);
    D3DXVec3TransformCoord(&q, &reach, &inverseWorld);
    D3DXVECTOR3 range = q - p;
    const float d2 = D3DXVec3LengthSq(&range);
    float b2 = 0.0f;
    const float* point = &p.x;
    const float* low = &m_LocalBoxMin.x;
    const float* high = &m_LocalBoxMax.x;
    for (int axis = 0; axis < 3; ++axis) {
      // The distance to the box along one axis, 0 between its sides: for a box from 0 to 4, a
      // light at 7 is 3 outside. With 3 and 4 on two axes b2 is 25, which a d2 of 25 still
      // reaches.
      const float outside = point[axis] < low[axis] ? low[axis] - point[axis]
                            : point[axis] > high[axis] ? point[axis] - high[axis] : 0.0f;
      b2 += outside * outside;
    }
    if (b2 > d2) {
      SwitchDeviceLight(light, false);
      switched.insert(light);
    }
  }
}

bool GeomObject::IsInViewFrustum() {
  DeviceStateManager::Instance()->SetTransform(D3DTS_WORLD, &m_World);
  bool any = false;
  for (Mesh* mesh : m_Meshes) {
    // No early exit, because each mesh's flag has to be fresh for later readers such as Pick.
    mesh->UpdateFrustumFlag();
    any = any || mesh->m_bInFrustum;
  }
  return any;
}

void GeomObject::DrawDebugInfo(unsigned meshIndex) {
  CDebugInfo* debug = CDebugInfo::Instance();
  if ((m_DebugFlags & kDebugVectors) && meshIndex < m_Meshes.size()) m_Meshes[meshIndex]->DrawDebugVectors();
  const D3DXVECTOR3 position = *GetPosition();
  if (m_DebugFlags & kDebugAxes) {
    debug->AddLine(position, position + D3DXVECTOR3(30, 0, 0), D3DXCOLOR(0xFFFF0000));
    debug->AddLine(position, position + D3DXVECTOR3(0, 30, 0), D3DXCOLOR(0xFF00FF00));
    debug->AddLine(position, position + D3DXVECTOR3(0, 0, 30), D3DXCOLOR(0xFF0000FF));
  }
  // Limited to mesh 0 so that an object with several meshes shows its name once.
  if ((m_DebugFlags & (kDebugName | kDebugNameAtEdge)) && meshIndex == 0) {
    DeviceStateManager* manager = DeviceStateManager::Instance();
    D3DVIEWPORT9 viewport = {0, 0, 0, 0, 0.0f, 1.0f};
    if (manager->m_pDevice) manager->m_pDevice->GetViewport(&viewport);
    D3DXVECTOR3 screen;
    ProjectToScreen(&screen, position);
    const bool inFront = screen.z > 0.0f;
    const bool onScreen = screen.x >= 0 && screen.y >= 0 && screen.x < viewport.Width && screen.y < viewport.Height;
    if (inFront && onScreen && (m_DebugFlags & kDebugName)) {
      debug->AddText(static_cast<unsigned>(screen.x), static_cast<unsigned>(screen.y), GetName(),
                     D3DXCOLOR(1, 1, 1, 1), false);
    } else if (inFront && !onScreen && (m_DebugFlags & kDebugNameAtEdge)) {
      // Kept inside the screen, the text running away from the edge it touches.
      const float width = 8.0f * GetName().size(), height = 16.0f;
      // A 10-letter name counts as 80 wide, so in an 800-wide viewport x stops at 720. The inner
      // max covers a name wider than the viewport.
      const float x = std::min(std::max(screen.x, 0.0f), std::max(0.0f, viewport.Width - width));
      const float y = std::min(std::max(screen.y, 0.0f), std::max(0.0f, viewport.Height - height));
      debug->AddText(static_cast<unsigned>(x), static_cast<unsigned>(y), GetName(), D3DXCOLOR(1, 0.7f, 0.7f, 1), false);
    }
  }
  if (m_DebugFlags & kDebugBox) {
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i) {
      // Local corners are transformed one by one, so the drawn box turns with the object.
      const D3DXVECTOR3 local = Corner(m_LocalBoxMin, m_LocalBoxMax, i);
      D3DXVec3TransformCoord(&corners[i], &local, &m_World);
    }
    for (const auto& edge : kBoxEdges) debug->AddLine(corners[edge[0]], corners[edge[1]], D3DXCOLOR(1, 1, 1, 1));
  }
}

// Scripts and other parts.

void GeomObject::SetVisible(bool visible, bool recursive) {
  m_bVisible = visible;
  if (!recursive) return;
  // The recursion passes through geometry children only, so geometry below another kind of node
  // keeps its visibility.
  for (Object* child : m_Children)
    if (child->GetType() == Object::kGeomObject) static_cast<GeomObject*>(child)->SetVisible(visible, true);
}

void GeomObject::EnableAmbient(bool enable, bool recursive) {
  m_bAmbientEnabled = enable;
  if (!recursive) return;
  std::deque<Object*> pending(m_Children.begin(), m_Children.end());
  while (!pending.empty()) {
    Object* node = pending.front();
    pending.pop_front();
    if (node->GetType() == Object::kGeomObject) static_cast<GeomObject*>(node)->m_bAmbientEnabled = enable;
    // Children are queued whatever the node's type, so unlike in SetVisible, geometry below other
    // nodes is reached.
    pending.insert(pending.end(), node->m_Children.begin(), node->m_Children.end());
  }
}

void GeomObject::SetEnableHardwareSkinning(bool on) {
  for (Mesh* mesh : m_Meshes) mesh->SetEnableHardwareSkinning(on);
}

// Grows the given box, which the caller must have initialised, by every transformed vertex. That
// fits tighter than transforming the local box but costs time per vertex. The position must come
// first in each vertex.
void GeomObject::MergeWorldBox(D3DXVECTOR3& min, D3DXVECTOR3& max, bool recursive) {
  for (Mesh* mesh : m_Meshes) {
    const BYTE* vertices = mesh->m_pVertices->data();
    for (unsigned i = 0; i < mesh->m_nVertices; ++i) {
      D3DXVECTOR3 p;
      D3DXVec3TransformCoord(&p, reinterpret_cast<const D3DXVECTOR3*>(vertices + size_t(i) * mesh->m_nVertexSize),
                             &m_World);
      D3DXVec3Minimize(&min, &min, &p);
      D3DXVec3Maximize(&max, &max, &p);
    }
  }
  if (!recursive) return;
  for (Object* child : m_Children)
    if (child->GetType() == Object::kGeomObject) static_cast<GeomObject*>(child)->MergeWorldBox(min, max, true);
}

// Without any vertices the result stays at FLT_MAX, and GetBoundingBoxMax gives -FLT_MAX; a
// minimum above the maximum therefore means an empty box.
D3DXVECTOR3 GeomObject::GetBoundingBoxMin(bool recursive) {
  D3DXVECTOR3 min(FLT_MAX, FLT_MAX, FLT_MAX), max(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  MergeWorldBox(min, max, recursive);
  return min;
}

D3DXVECTOR3 GeomObject::GetBoundingBoxMax(bool recursive) {
  D3DXVECTOR3 min(FLT_MAX, FLT_MAX, FLT_MAX), max(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  MergeWorldBox(min, max, recursive);
  return max;
}

D3DXVECTOR3 GeomObject::GetLocalBoundingBoxMin() {
  D3DXVECTOR3 min(FLT_MAX, FLT_MAX, FLT_MAX);
  for (Mesh* mesh : m_Meshes) D3DXVec3Minimize(&min, &min, &mesh->m_BoxMin);
  return min;
}

D3DXVECTOR3 GeomObject::GetLocalBoundingBoxMax() {
  D3DXVECTOR3 max(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (Mesh* mesh : m_Meshes) D3DXVec3Maximize(&max, &max, &mesh->m_BoxMax);
  return max;
}

// Tests all meshes and keeps the nearest hit; squared distances are enough for comparing. If
// nothing is hit, the output point is left unchanged.
bool GeomObject::IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3* origin, const D3DXVECTOR3* direction) {
  bool found = false;
  float best = 0.0f;
  for (Mesh* mesh : m_Meshes) {
    D3DXVECTOR3 point;
    if (!mesh->IntersectRay(&point, nullptr, origin, direction, &m_World)) continue;
    D3DXVECTOR3 offset = point - *origin;
    const float distance = D3DXVec3LengthSq(&offset);
    if (!found || distance < best) {
      found = true;
      best = distance;
      *hit = point;
    }
  }
  return found;
}

// Projects the world box: corners in view count directly, and where edges cross the frustum's
// sides the crossing points are added. If nothing is in view the outputs keep their starting
// values, with the minimum above the maximum.
void GeomObject::GetScreenBounds(Camera* camera, float* minX, float* minY, float* maxX, float* maxY) {
  *minX = *minY = 3.4028235e38f;
  *maxX = *maxY = 1.1754944e-38f;
  D3DVIEWPORT9 viewport = {0, 0, 0, 0, 0.0f, 1.0f};
  IDirect3DDevice9* device = DeviceStateManager::Instance()->m_pDevice;
  if (device) device->GetViewport(&viewport);
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, &camera->m_View, &camera->m_Projection);
  D3DXPLANE planes[6];
  ExtractFrustumPlanes(planes, m);
  const D3DXVECTOR3 boxMin = GetBoundingBoxMin(false), boxMax = GetBoundingBoxMax(false);

  auto merge = [&](const D3DXVECTOR3& point, bool clamp) {
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, &point, &m);
    // Maps -1..1 to pixels, y flipped: 0.5 on both axes in an 800 by 600 viewport gives (600,
    // 150).
    float sx = (h.x / h.w + 1.0f) * 0.5f * viewport.Width;
    float sy = (0.5f - h.y / h.w * 0.5f) * viewport.Height;
    if (clamp) {
      sx = std::min(std::max(sx, float(viewport.X)), float(viewport.X + viewport.Width));
      sy = std::min(std::max(sy, float(viewport.Y)), float(viewport.Y + viewport.Height));
    }
    *minX = std::min(*minX, sx);
    *minY = std::min(*minY, sy);
    *maxX = std::max(*maxX, sx);
    *maxY = std::max(*maxY, sy);
  };

  D3DXVECTOR3 corners[8];
  bool inside[8];
  bool anyOutside = false;
  for (int i = 0; i < 8; ++i) {
    corners[i] = Corner(boxMin, boxMax, i);
    inside[i] = true;
    for (const D3DXPLANE& plane : planes) inside[i] = inside[i] && D3DXPlaneDotCoord(&plane, &corners[i]) >= 0.0f;
    if (inside[i]) merge(corners[i], false);
    else anyOutside = true;
  }
  if (!anyOutside) return;
  for (const auto& edge : kBoxEdges) {
    // The frustum is convex, so an edge with both ends inside never leaves it. An edge with both
    // ends outside is still cut, as it may pass through the view.
    if (inside[edge[0]] && inside[edge[1]]) continue;
    const D3DXVECTOR3& a = corners[edge[0]];
    const D3DXVECTOR3& b = corners[edge[1]];
    for (int p = 0; p < 4; ++p) {
      const float da = D3DXPlaneDotCoord(&planes[p], &a), db = D3DXPlaneDotCoord(&planes[p], &b);
      // An edge almost parallel to the plane would make the division below blow up.
      if (std::fabs(da - db) < 1.1920929e-7f) continue;
      // With da = 3 and db = -1, t is 0.75, three quarters of the way from a to b. Values outside
      // 0..1 lie beyond the ends of the edge.
      const float t = da / (da - db);
      if (t < 0.0f || t > 1.0f) continue;
      const D3DXVECTOR3 crossing = a + t * (b - a);
      if (D3DXPlaneDotCoord(&planes[4], &crossing) > 0.0f) merge(crossing, true);
    }
  }
}

// Copies the object and, if recursive, its geometry children, and returns the topmost copy.
// Without a scene the materials are left as copied; without link the copy gets no parent and does
// not join the scene.
GeomObject* GeomObject::Clone(GeomObject* source, const std::string& suffix, Scene* scene, Object* newParent,
                              bool deepCopyMeshes, bool link, bool recursive) {
  GeomObject* clone = new GeomObject(*source, source->GetName() + suffix, deepCopyMeshes);
  // Materials are taken from the scene as name + suffix, or copied into it.
  for (Mesh* mesh : scene ? clone->m_Meshes : std::vector<Mesh*>()) {
    const std::string name = (mesh->m_pMaterial ? mesh->m_pMaterial->GetName() : std::string()) + suffix;
    // Looking up the suffixed name first lets meshes that share a material share its copy too:
    // with suffix "_2", "Steel" is copied once as "Steel_2".
    Material* material = scene->GetMaterial(name);
    if (!material && mesh->m_pMaterial) {
      material = new Material(*mesh->m_pMaterial, name);
      scene->AddMaterial(material);
    }
    mesh->m_pMaterial = material;
    // Has to happen before the clone's queue parts exist, since they copy this flag when they are
    // created.
    if (material) mesh->m_bTransparent = IsMaterialTransparent(material);
  }
  if (link) {
    Object* parent = newParent ? newParent : source->m_pParent;
    if (parent) parent->AddChild(clone);
  }
  if (recursive) {
    // A copy: each clone is linked under its source's parent for a moment.
    const std::vector<Object*> children = source->m_Children;
    for (Object* child : children) {
      // Skipping such a child leaves out everything below it as well.
      if (child->GetType() != Object::kGeomObject) {
        LogPrintf(MainLog, "Clone of \"%s\": child \"%s\" is not a geometry object and is not cloned\n",
                  source->GetName().c_str(), child->GetName().c_str());
        continue;
      }
      Clone(static_cast<GeomObject*>(child), suffix, scene, clone, deepCopyMeshes, link, recursive);
    }
  }
  // Comes after the recursion, so the children's copies join the scene before their parent's.
  if (scene && link) scene->AddObject(clone);
  return clone;
}
