/*
 * Runs the scene tree: nodes load key matrices, play them, and pass their world transforms down to
 * their children. Update applies a node's modifiers, then takes each child through
 * UpdateTransform, which samples the clip into m_Local, multiplies by the parent's finished
 * m_World and turns billboards, before recursing. Update does not compute the transform of the
 * node it is called on, so whoever drives the root must call UpdateTransform first. Playback finds
 * its keys through a table of equal time steps built at load, and copies of a node share the key
 * lists.
 */
#include "Object.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "Camera.h"
#include "DXUtil.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "NumericHelpers.h"

Camera* Object::CurrentCamera = nullptr;

namespace {

const float kStep33 = 33.333332f;
// Steps a node's grid may hold: nine hours of 33 ms keys.
const int64_t kMaxSteps = 1 << 20;

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// Row-major values of a pack matrix; missing values come from the identity.
D3DXMATRIX ReadMatrix(const ScenePack::Matrix& matrix) {
  D3DXMATRIX m = Identity();
  float* out = &m._11;
  for (int i = 0; i < 16 && i < matrix.values_size(); ++i) out[i] = matrix.values(i);
  return m;
}

// Mixes the sixteen elements one by one, so a mix of two rotations is not itself a rotation:
// halfway between no turn and a quarter turn the axes shrink to about 0.71.
D3DXMATRIX Blend(const D3DXMATRIX& a, const D3DXMATRIX& b, float f) {
  D3DXMATRIX m;
  for (int i = 0; i < 16; ++i) (&m._11)[i] = (1.0f - f) * (&a._11)[i] + f * (&b._11)[i];
  return m;
}

D3DXMATRIX Inverse(const D3DXMATRIX& m) {
  D3DXMATRIX inverse;
  D3DXMatrixInverse(&inverse, nullptr, &m);
  return inverse;
}

D3DXVECTOR3 Normalised(float x, float y, float z) {
  D3DXVECTOR3 v(x, y, z), n;
  D3DXVec3Normalize(&n, &v);
  return n;
}

// The turn about local Z whose columns are the two given XY directions.
D3DXMATRIX TurnMatrix(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  // For perpendicular unit directions the inverse is the transpose, which puts a and b into the
  // rows; with row vectors that inverse sends local X to a and local Y to b. TurnToCamera relies
  // on this.
  return D3DXMATRIX(a.x, b.x, 0, 0, a.y, b.y, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

}  // namespace

void ParseJsonMetadata(const std::string& text, const std::string& owner, nlohmann::json& metadata) {
  try {
    metadata = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    LogPrintf(MainLog, "Error: invalid metadata of \"%s\": %s\n", owner.c_str(), e.what());
    metadata = nullptr;
  }
}

// The scales are column lengths, so rotation * scaling * translation gives back a matrix whose
// fourth column is 0, 0, 0, 1. Lengths are never negative, so a mirrored matrix keeps its
// reflection in the rotation part.
void DecomposeMatrix(const D3DXMATRIX& m, D3DXMATRIX* translation, D3DXMATRIX* scaling, D3DXMATRIX* rotation) {
  D3DXMatrixIdentity(translation);
  translation->_41 = m._41;
  translation->_42 = m._42;
  translation->_43 = m._43;
  D3DXMatrixIdentity(scaling);
  D3DXMatrixIdentity(rotation);
  for (int c = 0; c < 3; ++c) {
    D3DXVECTOR3 column(m(0, c), m(1, c), m(2, c));
    float length = D3DXVec3Length(&column);
    (*scaling)(c, c) = length;
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &column);
    (*rotation)(0, c) = n.x;
    (*rotation)(1, c) = n.y;
    (*rotation)(2, c) = n.z;
  }
}

void* Object::operator new(std::size_t size) { return ::operator new(size, std::align_val_t(16)); }

void Object::operator delete(void* p) { ::operator delete(p, std::align_val_t(16)); }

Object::Object(const std::string& name)
    : m_Local(Identity()),
      m_World(Identity()),
      m_BlendStart(Identity()),
      m_Name(name),
      m_KeyMatrices(std::make_shared<std::vector<D3DXMATRIX>>()),
      m_KeyTimes(std::make_shared<std::vector<float>>()) {}

Object::Object(const ScenePack::ObjectProperties& record) : Object(record.name()) {
  m_fSecondsPerFrame = 1.0f / 30.0f;
  m_ParentName = record.parentname();
  // Has no effect until m_bBillboard is set, and TurnToCamera tests m_bUpVectorBillboard first, so
  // a "bb3" node takes that branch.
  m_bUprightBillboard = true;
  if (m_Name.compare(0, 3, "bb3") == 0) {
    m_bBillboard = true;
    m_bUpVectorBillboard = true;
  }
  m_nKeyRangeStart = record.animtimestart();
  m_nKeyRangeEnd = record.animtimeend();

  const int frames = record.matrixframe_size();
  // One identity entry stands in when there are no frames, so m_Local gets a value; the lists are
  // then emptied again.
  m_KeyMatrices->assign(std::max(frames, 1), Identity());
  m_KeyTimes->assign(std::max(frames, 1), 0.0f);
  if (frames > 0) (*m_KeyMatrices)[0] = ReadMatrix(record.matrixframe(0).matrix());
  m_Local = (*m_KeyMatrices)[0];
  if (frames == 0) {
    m_KeyMatrices->clear();
    m_KeyTimes->clear();
  }
  // One entry is the minimum, because UpdateAnimation subtracts 1 from the unsigned table size.
  m_StepTable.assign(1, 0);
  if (frames >= 2) BuildStepGrid(record);
  if (record.has_metadata()) ParseJsonMetadata(record.metadata(), m_Name, m_Metadata);
}

// Divides the clip into equal steps as long as the smallest key gap and notes in m_StepTable which
// key each step starts from. Keys at 0, 33 and 100 ms have gaps of 33 and 67, which round to 1 and
// 2 steps, so the table has 4 entries: 0, 1, 1, 2. Needs at least two frames.
void Object::BuildStepGrid(const ScenePack::ObjectProperties& record) {
  const int frames = record.matrixframe_size();
  // Gaps in 64 bits: a pack's times may be any 32-bit values.
  auto gap = [&](int j) {
    return static_cast<int64_t>(record.matrixframe(j + 1).time()) - record.matrixframe(j).time();
  };
  int64_t v = gap(0);
  for (int j = 1; j + 1 < frames; ++j) v = std::min(v, gap(j));
  // Keys at one time or out of order give no grid; the keys are still read.
  auto keysWithoutGrid = [&] {
    for (int j = 1; j < frames; ++j) (*m_KeyMatrices)[j] = ReadMatrix(record.matrixframe(j).matrix());
  };
  if (v <= 0) return keysWithoutGrid();
  // A smallest gap of 32 to 34 ms is taken for a rounded 30 Hz frame; dividing by 33.33 makes a 10
  // s gap 300 steps, where 33 would give 303.
  const float w = std::abs(v - 33) <= 1 ? kStep33 : static_cast<float>(v);

  auto steps = [&](int j) { return static_cast<int64_t>(std::round(static_cast<float>(gap(j)) * (1.0f / w))); };
  int64_t total = 1;
  for (int j = 0; j + 1 < frames && total <= kMaxSteps; ++j) total += steps(j);
  // Nor does a grid of more steps than any animation has (a gap of days).
  if (total > kMaxSteps) return keysWithoutGrid();
  const int count = static_cast<int>(total);
  m_StepTable.assign(count, 0);

  if (v == 33)
    m_fStepInterval = kStep33;
  else if (count <= 1)
    m_fStepInterval = 0.0f;
  else
    m_fStepInterval = static_cast<float>(static_cast<unsigned>(m_nKeyRangeEnd)) / (count - 1);

  // Step 0 already stands for key 0. Key times are rebuilt from the accumulated interval, not
  // taken from the record, so they agree with the step lookup in UpdateAnimation: 0, 0.033 and 0.1
  // s in the example above.
  float accumulator = m_fStepInterval;
  int p = 1;
  auto write = [&](int value) {
    if (p >= 1 && p < count) m_StepTable[p] = value;
  };
  for (int j = 0; j + 1 < frames; ++j) {
    const int k = static_cast<int>(steps(j));
    for (int n = 0; n < k - 1; ++n) {
      write(j);
      ++p;
      accumulator += m_fStepInterval;
    }
    write(j + 1);
    (*m_KeyMatrices)[j + 1] = ReadMatrix(record.matrixframe(j + 1).matrix());
    (*m_KeyTimes)[j + 1] = std::round(accumulator) * 0.001f;
    ++p;
    accumulator += m_fStepInterval;
  }
}

Object::Object(const Object& other) = default;

Object::Object(const Object& source, const std::string& name) : Object(source) {
  m_Name = name;
  m_Children.clear();
  m_bHasChildren = false;
  m_Modifiers.clear();
  m_pParent = nullptr;
  if (source.m_pParent) source.m_pParent->AddChild(this);
}

Object& Object::operator=(const Object& other) = default;

void Object::Unfreeze() {
  m_bFrozen = false;
  for (Object* child : m_Children) child->Unfreeze();
}

// Leaves the old parent first, so the child is not listed twice. The child must not be this node
// or an ancestor, or the recursive tree walks would not end.
void Object::AddChild(Object* child) {
  if (child->m_pParent) child->m_pParent->RemoveChild(child);
  m_bHasChildren = true;
  child->m_pParent = this;
  child->m_ParentName = m_Name;
  m_Children.push_back(child);
}

void Object::RemoveChild(Object* child) {
  auto it = std::find(m_Children.begin(), m_Children.end(), child);
  if (it == m_Children.end()) return;
  m_Children.erase(it);
  m_bHasChildren = !m_Children.empty();
}

void Object::ForEachDescendant(const std::function<void(Object*)>& f) {
  for (Object* child : m_Children) f(child);
  for (Object* child : m_Children) child->ForEachDescendant(f);
}

float Object::GetDistanceTo(float x, float y, float z) {
  const float dx = m_World._41 - x, dy = m_World._42 - y, dz = m_World._43 - z;
  const float squared = dx * dx + dy * dy + dz * dz;
  return squared == 0.0f ? 0.0f : FastSqrt(squared);
}

void Object::StartRange(unsigned startMs, unsigned endMs, float offsetMs, float speed, int loopCount,
                        bool rewindWhenDone) {
  m_nLoopCount = loopCount;
  m_fRangeStart = startMs * 0.001f;
  // With start after end the length is the last key's time less the distance between them: 1500 to
  // 500 ms in a 2 s clip gives 1 s. Callers rule out equal values.
  if (startMs < endMs)
    m_fRangeLength = (endMs - startMs) * 0.001f;
  else
    m_fRangeLength = m_KeyTimes->back() - (startMs - endMs) * 0.001f;
  m_AnimationTimer.SetSpeed(speed);
  m_bRunning = true;
  m_AnimationTimer.SetTime(offsetMs * 0.001f);
  m_fLastAnimationTime = m_fRangeStart;
  m_bRewindWhenDone = rewindWhenDone;
  m_bBlending = false;
  m_fBlendTime = 0.0f;
}

// Children get the same range even if this node has too few keys to play it. A child with
// m_bStartWithParent off keeps its whole branch out. Starting also thaws the subtree, recursive or
// not.
void Object::StartMatrixAnimation(unsigned startMs, unsigned endMs, float offsetMs, float speed, int loopCount,
                                  bool recursive, bool rewindWhenDone) {
  if (m_KeyMatrices->size() >= 2 && startMs != endMs)
    StartRange(startMs, endMs, offsetMs, speed, loopCount, rewindWhenDone);
  if (recursive) {
    for (Object* child : m_Children)
      if (child->m_bStartWithParent)
        child->StartMatrixAnimation(startMs, endMs, offsetMs, speed, loopCount, true, rewindWhenDone);
  }
  if (m_bFrozen) Unfreeze();
}

void Object::StartMatrixAnimationBlended(unsigned startMs, unsigned endMs, float offsetMs, float speed,
                                         float blendSeconds, int loopCount, bool recursive, bool rewindWhenDone) {
  if (blendSeconds < 0.005f) {
    StartMatrixAnimation(startMs, endMs, offsetMs, speed, loopCount, recursive, rewindWhenDone);
    return;
  }
  if (m_KeyMatrices->size() >= 2 && startMs != endMs) {
    StartRange(startMs, endMs, offsetMs, speed, loopCount, rewindWhenDone);
    // StartRange has just cleared the blend fields, so they must be set after it. The pose held
    // now is where the blend begins.
    m_BlendStart = m_Local;
    m_bBlending = true;
    m_fBlendTime = blendSeconds;
  }
  if (recursive) {
    for (Object* child : m_Children)
      if (child->m_bStartWithParent)
        child->StartMatrixAnimationBlended(startMs, endMs, offsetMs, speed, blendSeconds, loopCount, true,
                                           rewindWhenDone);
  }
  if (m_bFrozen) Unfreeze();
}

void Object::SetAnimationSpeed(float speed) {
  m_AnimationTimer.SetSpeed(speed);
  ForEachDescendant([speed](Object* o) { o->m_AnimationTimer.SetSpeed(speed); });
}

void Object::SetStartAnimationFromParent(bool flag, bool recursive) {
  m_bStartWithParent = flag;
  if (recursive) ForEachDescendant([flag](Object* o) { o->m_bStartWithParent = flag; });
}

bool Object::IsAnimationStarted(bool recursive) {
  if (m_bRunning || !recursive) return m_bRunning;
  for (Object* child : m_Children)
    if (child->IsAnimationStarted(true)) return true;
  return false;
}

float Object::GetAnimationProgress() {
  const float t = static_cast<float>(m_AnimationTimer.GetTime());
  // With a range start of 1 s, a length of 2 s and the timer at 5 s, fmod gives 1, a is 2 and the
  // progress 0.5. After a clip has stopped, a is 0 and the clamp below brings the result to 0.
  const float a = m_bRunning ? std::fmod(t, m_fRangeLength) + m_fRangeStart : 0.0f;
  return std::fmax(std::fmin((a - m_fRangeStart) / m_fRangeLength, 1.0f), 0.0f);
}

void Object::AddAnimationCallback(float timeSeconds, std::function<void(void*, Object*, float)> callback) {
  m_AnimationCallbacks.push_back({timeSeconds, std::move(callback), nullptr});
}

const Object::MatrixFrame* Object::GetMatrixFrame(unsigned index) const {
  static MatrixFrame frame;
  if (index < m_KeyMatrices->size()) {
    frame.time = (*m_KeyTimes)[index];
    frame.matrix = (*m_KeyMatrices)[index];
  } else {
    frame.time = 0.0f;
    frame.matrix = Identity();
  }
  return &frame;
}

void Object::FireCallbacks(std::vector<AnimationCallback>& callbacks, float start, float length, float previous,
                           float now, Object* sender) {
  const float s = start, p = previous, e = now;
  for (AnimationCallback& entry : callbacks) {
    const float c = entry.time;
    if (c < s || c > s + length) continue;
    const bool forward = e > p && p < c && c <= e;
    // A time that went backwards is read as a loop: moving from 0.9 to 0.1 s in a range of 0 to 1
    // s fires callbacks at 0.95 and 0.05 but not at 0.5.
    const bool wrapped = e < p && (c > p || c <= e);
    if (forward || wrapped || c == e) entry.callback(entry.userData, sender, e);
  }
}

void Object::FireAnimationCallbacks(float e) {
  FireCallbacks(m_AnimationCallbacks, m_fRangeStart, m_fRangeLength, m_fLastAnimationTime, e, this);
}

void Object::UpdateAnimation() {
  if (!m_bRunning) return;
  float t = static_cast<float>(m_AnimationTimer.GetTime());
  // An update at an unchanged time does nothing, so callbacks do not fire twice for it.
  if (std::fabs(m_fLastUpdateTime - t) <= 1e-5f) return;
  m_fLastUpdateTime = t;

  // The blend time is taken off the timer, so the clip starts from its beginning: a 0.5 s blend
  // found over at 0.52 s goes on from 0.02 s.
  if (m_bBlending && t > m_fBlendTime) {
    m_AnimationTimer.SetTime(t - m_fBlendTime);
    m_bBlending = false;
    m_fBlendTime = 0.0f;
    m_BlendStart = Identity();
    t = static_cast<float>(m_AnimationTimer.GetTime());
    m_fLastUpdateTime = t;
  }

  float u = 0.0f;
  if (!m_bBlending) {
    u = std::fmod(t, m_fRangeLength);
    if (u < 0.0f) u += m_fRangeLength;
    // A count of -1 loops without end; a count of 2 with a 1 s range stops at 2 s. The pose is
    // still set below for this last update, at the start or the end of the range.
    if (m_nLoopCount != -1 && std::floor(t / m_fRangeLength) >= m_nLoopCount) {
      m_bRunning = false;
      u = m_bRewindWhenDone ? 0.0f : m_fRangeLength;
    }
  }
  const float e = u + m_fRangeStart;
  FireAnimationCallbacks(e);
  m_fLastAnimationTime = e;

  const std::vector<D3DXMATRIX>& keys = *m_KeyMatrices;
  const std::vector<float>& times = *m_KeyTimes;
  if (e >= m_nKeyRangeEnd * 0.001f) {
    m_Local = keys.back();
    return;
  }

  // The step index, bounded: NaN takes the first step, anything beyond the
  // table (infinity included) the last.
  const float step = e / m_fStepInterval * 1000.0f;
  size_t index = 0;
  if (step >= static_cast<float>(m_StepTable.size() - 1))
    index = m_StepTable.size() - 1;
  else if (step > 0.0f)
    index = static_cast<size_t>(step);
  // With 33.33 ms steps and the table 0, 1, 1, 2, a time of 0.05 s gives step 1 and key 1; the
  // weight below is then (0.05 - 0.033) / (0.1 - 0.033), about 0.25.
  const int h = m_StepTable[index];

  if (h + 1 >= static_cast<int>(keys.size())) {
    m_Local = keys.back();
  } else if (m_bBlending) {
    float b = static_cast<float>(m_AnimationTimer.GetTime()) / m_fBlendTime;
    b = std::min(std::max(b, 0.0f), 1.0f);
    m_Local = Blend(m_BlendStart, keys[h + 1], b);
  } else {
    const float f = (e - times[h]) / (times[h + 1] - times[h]);
    m_Local = Blend(keys[h], keys[h + 1], f);
  }
  // Compares the key in force, not a crossing, so a callback runs at every update that gets here
  // within its key's interval.
  for (const FrameCallback& callback : m_FrameCallbacks)
    if (callback.keyIndex == h) callback.function();
}

// A frozen node keeps m_World even when its parent moves. The local matrix comes first in the
// product because vectors are rows.
void Object::UpdateTransform(const D3DXMATRIX& parentWorld) {
  if (m_bFrozen) return;
  UpdateAnimation();
  m_World = m_Local * parentWorld;
  if (m_bBillboard && CurrentCamera) TurnToCamera();
}

void Object::TurnToCamera() {
  Camera* camera = CurrentCamera;
  const D3DXMATRIX w = m_World;
  const D3DXVECTOR3 cameraPosition(camera->m_World._41, camera->m_World._42, camera->m_World._43);
  if (m_bUpVectorBillboard) {
    const D3DXMATRIX inverse = Inverse(w);
    const D3DXVECTOR3 up(camera->m_View._12, camera->m_View._22, camera->m_View._32);
    // The difference of the two points, once both are in node space, is the camera's up axis
    // without the node's translation.
    const D3DXVECTOR3 q = cameraPosition + D3DXVec3Length(&cameraPosition) * up;
    D3DXVECTOR3 localP, localQ;
    D3DXVec3TransformCoord(&localP, &cameraPosition, &inverse);
    D3DXVec3TransformCoord(&localQ, &q, &inverse);
    const D3DXVECTOR3 delta = localQ - localP;
    const D3DXVECTOR3 d = Normalised(delta.x, delta.y, delta.z);
    // The turn points local Y against d within the XY plane: an up of (0, 1, 0) in node space
    // gives n = (-1, 0, 0) and m = (0, -1, 0), a half turn about local Z.
    const D3DXVECTOR3 n = Normalised(-d.y, d.x, 0.0f);
    const D3DXVECTOR3 m = Normalised(-n.y, n.x, 0.0f);
    m_World = Inverse(TurnMatrix(n, m)) * w;
  } else if (m_bUprightBillboard) {
    // Row four of c is the camera's position in node space, and local Y is aimed at it by a turn
    // about local Z. A camera at (5, 0, 3) gives f = (1, 0, 0) and r = (0, -1, 0); its height is
    // ignored.
    const D3DXMATRIX c = camera->m_World * Inverse(w);
    const D3DXVECTOR3 f = Normalised(c._41, c._42, 0.0f);
    const D3DXVECTOR3 r = Normalised(c._42, -c._41, 0.0f);
    m_World = Inverse(TurnMatrix(r, f)) * w;
  } else {
    // Faces the camera fully: local X, Y and Z go to r, f and u in world space. The node's own
    // rotation is dropped, while its scales and position return from the decomposed matrix.
    const D3DXVECTOR3 toCamera = cameraPosition - D3DXVECTOR3(w._41, w._42, w._43);
    const D3DXVECTOR3 f = Normalised(toCamera.x, toCamera.y, toCamera.z);
    camera->UpdateView();
    D3DXVECTOR3 u0 = camera->m_UpVector;
    if (camera->m_bZUp) std::swap(u0.y, u0.z);
    D3DXVECTOR3 r, u;
    D3DXVec3Cross(&r, &f, &u0);
    D3DXVec3Normalize(&r, &r);
    D3DXVec3Cross(&u, &r, &f);
    D3DXVec3Normalize(&u, &u);
    const D3DXMATRIX turn(r.x, f.x, u.x, 0, r.y, f.y, u.y, 0, r.z, f.z, u.z, 0, 0, 0, 0, 1);
    D3DXMATRIX t, s, rotation;
    DecomposeMatrix(w, &t, &s, &rotation);
    m_World = Inverse(turn) * s * t;
  }
}

// Modifiers run after the node's transform and before the children's, so a change they make to
// m_World carries down the tree.
void Object::Update() {
  if (m_bShowDebugInfo) DrawDebugInfo();
  for (ObjectModifier* modifier : m_Modifiers) modifier->Apply(this);
  // Queued modifiers join after the loop, as growing m_Modifiers inside it would invalidate its
  // iterators; they take effect at the next Update.
  if (!m_PendingModifiers.empty()) {
    m_Modifiers.insert(m_Modifiers.end(), m_PendingModifiers.begin(), m_PendingModifiers.end());
    m_PendingModifiers.clear();
  }
  if (!m_bHasChildren) return;
  for (Object* child : m_Children) {
    child->UpdateMeshAnimation();
    child->UpdateTransform(m_World);
    child->Update();
  }
}

void Object::DrawDebugInfo() {
  CDebugInfo* overlay = CDebugInfo::Instance();
  const D3DXVECTOR3 position(m_World._41, m_World._42, m_World._43);
  const D3DXCOLOR colours[3] = {D3DXCOLOR(1, 0, 0, 1), D3DXCOLOR(0, 1, 0, 1), D3DXCOLOR(0, 0, 1, 1)};
  for (int axis = 0; axis < 3; ++axis) {
    const D3DXVECTOR3 direction = Normalised(m_World(axis, 0), m_World(axis, 1), m_World(axis, 2));
    overlay->AddArrow(position, position + 10.0f * direction, colours[axis]);
  }

  D3DXVECTOR3 screen;
  ProjectToScreen(&screen, position);
  D3DVIEWPORT9 viewport = {0, 0, 0, 0, 0.0f, 1.0f};
  if (IDirect3DDevice9* device = DeviceStateManager::Instance()->m_pDevice) device->GetViewport(&viewport);
  const float width = static_cast<float>(viewport.Width), height = static_cast<float>(viewport.Height);
  const bool onScreen = screen.z >= 0.0f && screen.z <= 1.0f && screen.x >= 0.0f && screen.x < width &&
                        screen.y >= 0.0f && screen.y < height;
  if (onScreen) {
    overlay->AddText(static_cast<unsigned>(screen.x), static_cast<unsigned>(screen.y), m_Name,
                     D3DXCOLOR(1, 1, 1, 1), false);
  } else {
    // Behind the camera the projection is mirrored.
    float x = screen.z < 0.0f ? width - screen.x : screen.x;
    float y = screen.z < 0.0f ? height - screen.y : screen.y;
    // Pins the label to the nearest edge pixel, 0 to 799 for a width of 800; the inner max keeps
    // an empty viewport's bound at 0.
    x = std::min(std::max(x, 0.0f), std::max(width - 1.0f, 0.0f));
    y = std::min(std::max(y, 0.0f), std::max(height - 1.0f, 0.0f));
    overlay->AddText(static_cast<unsigned>(x), static_cast<unsigned>(y), m_Name, D3DXCOLOR(1, 0.7f, 0.7f, 1),
                     false);
  }

  if (m_KeyMatrices->size() < 2) return;
  // Keys are in parent space, so the drawn path moves with the parent; its first line runs from
  // the node's present position to key 0.
  const D3DXMATRIX parentWorld = m_pParent ? m_pParent->m_World : Identity();
  const D3DXCOLOR pathColour(D3DCOLOR(0x80FFFFFF));
  D3DXVECTOR3 previous = position;
  for (const D3DXMATRIX& key : *m_KeyMatrices) {
    const D3DXMATRIX world = key * parentWorld;
    const D3DXVECTOR3 next(world._41, world._42, world._43);
    overlay->AddLine(previous, next, pathColour);
    previous = next;
  }
}

D3DVECTOR GetAttachedObjectPosition(Object* object) {
  const D3DXVECTOR3& p = *object->GetPosition();
  return D3DVECTOR{p.x, p.z, p.y};
}
