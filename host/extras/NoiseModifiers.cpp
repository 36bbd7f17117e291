/*
 * Rewrites vertex positions of a geometry object's meshes in the buffers' system-memory copies,
 * leaving other vertex fields alone. Both modifiers record rest positions on their first Apply and
 * keep them in per-mesh lists that run parallel to m_Meshes, so the mesh order must not change
 * afterwards. The noise modifier computes each position afresh from rest, so its error cannot
 * build up. The jitter modifier instead advances the position already in the buffer towards a
 * target and draws a new target on arrival.
 */
#include "NoiseModifiers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Camera.h"
#include "GeomObject.h"
#include "Mesh.h"
#include "Noise.h"
#include "NumericHelpers.h"

namespace {

// The system-memory copy of the mesh's vertex range, marked for upload.
BYTE* LockVertices(Mesh* mesh) {
  return mesh->m_pVertexBuffer ? mesh->m_pVertexBuffer->Lock(true) : nullptr;
}

// Zero counts as positive; the jitter's first step, taken while the offsets are still 0, relies on
// this.
float Sign(float value) { return value < 0.0f ? -1.0f : 1.0f; }

}  // namespace

// Can be run again: m_RestData is rebuilt, while positions already taken are kept. Weights are
// computed only here, so turning on m_bDistanceWeighting later needs another Init; until then the
// weights are 0 and nothing is displaced.
void MaxNoiseModifier::Init(Object* object) {
  GeomObject* geometry = static_cast<GeomObject*>(object);
  m_bInitialised = true;
  m_RestData.clear();
  for (size_t i = 0; i < geometry->m_Meshes.size(); ++i) {
    Mesh* mesh = geometry->m_Meshes[i];
    m_RestData.emplace_back();
    // Positions are read once per mesh, so a later Init does not take new ones from the mesh.
    if (m_Positions.size() <= i) {
      mesh->SetVertexBufferUsage(mesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
      m_Positions.emplace_back();
      const std::vector<BYTE>& bytes = mesh->GetVertexBytes();
      const unsigned stride = mesh->GetVertexSize();
      // A vertex too short for a position leaves the list empty, but the list itself still exists
      // and keeps the mesh indices aligned.
      for (size_t v = 0; stride >= 12 && (v + 1) * stride <= bytes.size() && v < mesh->GetNumVertices(); ++v) {
        D3DXVECTOR3 position;
        std::memcpy(&position, &bytes[v * stride], sizeof(position));
        m_Positions.back().push_back(position);
      }
    }
    float largest = -3.4028235e38f;
    for (const D3DXVECTOR3& p : m_Positions[i]) {
      RestVertex rest = {p.x, p.y, p.z, 0.0f, 0.0f};
      if (m_bDistanceWeighting) {
        rest.distance = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        if (rest.distance > largest) largest = rest.distance;
      }
      m_RestData[i].push_back(rest);
    }
    if (m_bDistanceWeighting)
      for (RestVertex& rest : m_RestData[i]) {
        // All at the origin: every weight is 0.
        const float ratio = largest > 0.0f ? rest.distance / largest : 0.0f;
        // Squaring holds the middle firmer: a vertex at half the largest distance from the local
        // origin gets 0.25, the farthest 1.
        rest.weight = ratio * ratio;
      }
  }
}

void MaxNoiseModifier::Apply(Object* object) {
  if (object->GetType() != 0) return;
  if (!m_bInitialised) Init(object);
  const double now = m_Timer.GetTime();
  // A second call at the same clock reading must not advance the phase or the drift again.
  if (std::fabs(m_LastTime - now) < 1.1920928955078125e-7) return;
  // Summing the steps, rather than multiplying total time by speed, lets m_Speed change without a
  // jump in the noise.
  m_Phase += m_Timer.GetElapsedTime() * m_Speed;
  m_LastTime = now;

  float factor = 1.0f;
  if (m_bCameraFade) {
    Camera* camera = Object::CurrentCamera;
    // Leaving here or beyond the far distance keeps the vertices as last written; the phase has
    // advanced, the drift has not.
    if (!camera) return;
    const D3DXVECTOR3 offset = *object->GetPosition() - *camera->GetPosition();
    const float d = D3DXVec3Length(&offset);
    if (d > m_NearDistance) {
      if (d >= m_FarDistance) return;
      // With near 10 and far 110, a distance of 60 gives 0.5. If far is not above near, the return
      // above is taken first, so the divisor is never 0.
      factor = (m_FarDistance - d) / (m_FarDistance - m_NearDistance);
    }
  }
  // One fixed step per call that gets this far, independent of elapsed time.
  m_DriftOffset += m_DriftSpeed * m_DriftDirection;

  GeomObject* geometry = static_cast<GeomObject*>(object);
  for (size_t i = 0; i < geometry->m_Meshes.size() && i < m_RestData.size(); ++i) {
    Mesh* mesh = geometry->m_Meshes[i];
    BYTE* data = LockVertices(mesh);
    if (!data) continue;
    const unsigned stride = mesh->GetVertexSize();
    const size_t count = std::min<size_t>(m_RestData[i].size(), mesh->m_pVertexBuffer->m_Size / stride);
    for (size_t j = 0; j < count; ++j) {
      const RestVertex& r = m_RestData[i][j];
      const float x = m_Frequency * r.x + m_DriftOffset.x, y = m_Frequency * r.y + m_DriftOffset.y,
                  z = m_Frequency * r.z + m_DriftOffset.z, w = m_TimeOffset + m_Phase;
      const float weight = m_bDistanceWeighting ? r.weight : 1.0f;
      // Each axis samples the noise with the other two coordinates, so vertices differing only in
      // x get the same x noise.
      const float moved[3] = {r.x + PerlinNoise3(y, z, w) * m_StrengthX * weight * factor,
                              r.y + PerlinNoise3(x, z, w) * m_StrengthY * weight * factor,
                              r.z + PerlinNoise3(x, y, w) * m_StrengthZ * weight * factor};
      std::memcpy(data + j * stride, moved, sizeof(moved));
    }
  }
}

CLocalTimer& VertexJitterModifier::SharedTimer() {
  static CLocalTimer timer;
  return timer;
}

void VertexJitterModifier::Apply(Object* object) {
  if (object->GetType() != 0) return;
  GeomObject* geometry = static_cast<GeomObject*>(object);
  if (!m_bInitialised) {
    m_bInitialised = true;
    const D3DXVECTOR3 centre = *object->GetLocalPosition();
    for (Mesh* mesh : geometry->m_Meshes) {
      // Both lists get their entry before the lock is tried, so a mesh without data still holds
      // its place.
      m_Rest.emplace_back();
      m_States.emplace_back();
      BYTE* data = LockVertices(mesh);
      if (!data) continue;
      const unsigned stride = mesh->GetVertexSize();
      const size_t count = std::min<size_t>(mesh->GetNumVertices(), mesh->m_pVertexBuffer->m_Size / stride);
      float largest = 0.0f;
      for (size_t j = 0; j < count; ++j) {
        D3DXVECTOR3 p;
        std::memcpy(&p, data + j * stride, sizeof(p));
        const D3DXVECTOR3 d = p - centre;
        const float distance = FastSqrt(D3DXVec3Dot(&d, &d));
        if (distance > largest) largest = distance;
        m_Rest.back().push_back(RestVertex{p.x, p.y, p.z, 0.0f, distance});
      }
      m_States.back().resize(count);
      // Linear here: the farthest vertex gets 1, one at the centre 0, which later gives it no
      // offset and no speed.
      for (RestVertex& rest : m_Rest.back()) rest.weight = largest > 0.0f ? rest.distance / largest : 0.0f;
    }
  }
  float amplitudeRange[3], speedRange[3];
  for (int a = 0; a < 3; ++a) {
    amplitudeRange[a] = m_MaxAmplitude[a] - m_MinAmplitude[a];
    speedRange[a] = m_MaxSpeed[a] - m_MinSpeed[a];
  }
  const int now = static_cast<int>(SharedTimer().GetTime() * 1000.0);
  for (size_t i = 0; i < geometry->m_Meshes.size() && i < m_Rest.size(); ++i) {
    Mesh* mesh = geometry->m_Meshes[i];
    BYTE* data = LockVertices(mesh);
    if (!data) continue;
    const unsigned stride = mesh->GetVertexSize();
    for (size_t j = 0; j < m_Rest[i].size() && j < m_States[i].size(); ++j) {
      const RestVertex& r = m_Rest[i][j];
      State& s = m_States[i][j];
      float p[3];
      std::memcpy(p, data + j * stride, sizeof(p));
      const float rest[3] = {r.x, r.y, r.z};
      for (int a = 0; a < 3; ++a) {
        if (!m_Enable[a]) continue;
        // Speed is in units per millisecond: 16 ms at 0.01 moves 0.16 towards the target. On the
        // first pass the zero offset and speed 1 push the vertex up past its rest position, which
        // triggers the first random target below.
        p[a] += static_cast<float>(now - s.last[a]) * Sign(s.offset[a]) * s.speed[a];
        s.last[a] = now;
        // The sign changes once the target is passed. With rest 5 and offset 2, position 6.9
        // leaves 0.1 and goes on; 7.1 leaves -0.1 and counts as arrived.
        if (Sign(s.offset[a] + rest[a] - p[a]) == Sign(s.offset[a])) continue;
        p[a] = rest[a] + s.offset[a];
        // The new target lies on the opposite side of rest, so the vertex swings to and fro.
        const float direction = s.offset[a] < 0.0f ? 1.0f : -1.0f;
        // The factor scales a rand() of up to 32767 to about 0 to 1. With a minimum of 1, a
        // maximum of 3, a middling draw and weight 0.5, the offset's size is 1.
        s.offset[a] = (std::rand() * 0.00003051851f * amplitudeRange[a] + m_MinAmplitude[a]) * direction * r.weight;
        s.speed[a] = (std::rand() * 0.00003051851f * speedRange[a] + m_MinSpeed[a]) * r.weight;
      }
      std::memcpy(data + j * stride, p, sizeof(p));
    }
  }
}
