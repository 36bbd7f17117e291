/*
 * Draws one system's particles by turning m_DrawList into vertices each frame. Render creates the
 * buffers when they are missing and has FillVertices sort the list and write the quads before it
 * sets the effect's variables and issues the draw. m_nFilled joins the two halves: it says how
 * many particles the buffer holds, so it goes back to 0 whenever the buffer is new or released. An
 * effect that has not loaded yet is tried again on each Render that gets as far as filling.
 */
#include "SmokeParticleRenderer.h"

#include "ParticleQuads.h"
#include "ParticleRows.h"

#include <DeviceStateManager.h>
#include <Object.h>
#include <Storage.h>
#include <TuningControl.h>

#include <algorithm>

namespace {

// Four 32-byte vertices per particle: 20000 * 4 * 32 = 2,560,000 bytes.
const UINT kSmokeVertexBufferBytes = kMaxSmokeParticles * 4 * sizeof(SmokeParticleVertex);
// The two texture coordinate sets add 16 bytes to the 12 of the position and 4 of the colour. The
// first set carries angle and size, the second u and v.
const DWORD kSmokeFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;

}  // namespace

CSmokeParticleRenderer::CSmokeParticleRenderer() : m_pDeviceStateManager(DeviceStateManager::Instance()) {}

CSmokeParticleRenderer::~CSmokeParticleRenderer() { m_pVertexBuffer.Reset(); }

void CSmokeParticleRenderer::Init(const std::string& prefix, TuningControl* tuning) {
  if (m_bEffectLoaded) return;
  LoadEffect();
  m_Technique.BindTuningVariables(tuning, prefix + ".Effect.");
}

void CSmokeParticleRenderer::LoadEffect() {
  if (LoadParticleEffect(g_SmokeParticleEffectName->c_str(), m_Effect, m_Technique)) m_bEffectLoaded = true;
}

void CSmokeParticleRenderer::OnEffectUpdated(const EffectPtr& effect) {
  // Updates of other effects, and null ones, are ignored.
  if (effect && effect->GetName() == *g_SmokeParticleEffectName) LoadEffect();
}

void CSmokeParticleRenderer::OnLostDevice() {
  // A buffer in the default pool must be released before the device can be reset; Render makes a
  // new one when it finds the holder empty.
  m_pVertexBuffer.Reset();
  m_nFilled = 0;
}

void CSmokeParticleRenderer::FillVertices() {
  if (m_AtlasTable.empty())
    for (int f = 0; f < 4; ++f) {
      // f / 2 is an integer division and gives the column, f % 2 the row. Frame 2 thus starts at u
      // 0.5, v 0.
      const float ua = 0.5f * (f / 2), ub = ua + 0.5f, va = 0.5f * (f % 2), vb = va + 0.5f;
      m_AtlasTable.insert(m_AtlasTable.end(), {{ua, va}, {ub, va}, {ub, vb}, {ua, vb}});
    }
  // Blended without depth writes: the far particles first.
  std::stable_sort(m_DrawList.begin(), m_DrawList.end(), [](const CSmokeParticle* a, const CSmokeParticle* b) {
    // The distances are squared, which leaves their order unchanged.
    return a->m_fCameraDistance > b->m_fCameraDistance;
  });
  // The cap applies after the sort, so beyond 20000 particles it is the nearest ones that are left
  // out.
  const unsigned n = static_cast<unsigned>(std::min<size_t>(m_DrawList.size(), kMaxSmokeParticles));
  void* data = nullptr;
  // A failed lock leaves the previous vertices to be drawn.
  if (FAILED(m_pVertexBuffer->Lock(0, n * 4 * sizeof(SmokeParticleVertex), &data, D3DLOCK_DISCARD)) || !data) return;
  auto* out = static_cast<SmokeParticleVertex*>(data);
  for (unsigned i = 0; i < n; ++i) {
    const CSmokeParticle& particle = *m_DrawList[i];
    // The fade alpha replaces the alpha byte stored in the particle's colour.
    const D3DCOLOR color = (ParticleAlphaByte(particle.m_fAlpha) << 24) | (particle.m_Color & 0x00FFFFFFu);
    for (int k = 0; k < 4; ++k) {
      SmokeParticleVertex& v = *out++;
      v.position = particle.m_Position;
      v.color = color;
      // All four vertices sit at the particle's centre and differ only in texture corner and in
      // this quarter turn, from which the effect must spread the quad.
      v.angle = particle.m_fAngle + k * (D3DX_PI / 2);
      v.size = particle.m_fSize;
      v.u = m_AtlasTable[4 * (particle.m_nFrame & 3) + k].first;
      v.v = m_AtlasTable[4 * (particle.m_nFrame & 3) + k].second;
    }
  }
  m_pVertexBuffer->Unlock();
  // Set only after a completed fill, so that the count always matches the buffer's content.
  m_nFilled = n;
}

void CSmokeParticleRenderer::Render() {
  if (m_DrawList.empty() || m_bFailed) return;
  IDirect3DDevice9* device = m_pDeviceStateManager->m_pDevice;
  if (!device) return;
  if (!m_pIndices) m_pIndices = CreateParticleIndices(kMaxSmokeParticles);
  if (!m_pVertexBuffer) {
    if (FAILED(device->CreateVertexBuffer(kSmokeVertexBufferBytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, kSmokeFVF,
                                          D3DPOOL_DEFAULT, m_pVertexBuffer.Out(), nullptr))) {
      m_pVertexBuffer.Reset();
      m_bFailed = true;
      return;
    }
    m_nFilled = 0;
  }
  if (!m_bEffectLoaded) LoadEffect();
  FillVertices();
  // A new buffer whose first fill failed holds nothing to draw.
  if (m_nFilled == 0) return;

  // Every early return stands above this push, so it is always matched by the pop at the end.
  m_pDeviceStateManager->PushStates();
  SetWhiteParticleMaterial(device);
  m_Technique.SetTexture("Diffuse", m_pTexture);
  m_Technique.SetMatrix("ViewMatrix", TransposedTransform(m_pDeviceStateManager, D3DTS_VIEW));
  m_Technique.SetMatrix("ProjectionMatrix", TransposedTransform(m_pDeviceStateManager, D3DTS_PROJECTION));
  const D3DXVECTOR3 eye = m_pCamera ? *m_pCamera->GetPosition() : D3DXVECTOR3(0, 0, 0);
  m_Technique.SetVector("EyePosition", D3DXVECTOR4(eye.x, eye.y, eye.z, 0));
  SetParticleFogVariables(m_Technique, m_pDeviceStateManager);

  // Without a technique nothing says how to draw the quads.
  if (!m_Technique.m_Passes.empty()) {
    m_Technique.ApplyPass(0);
    device->SetStreamSource(0, m_pVertexBuffer.Get(), 0, sizeof(SmokeParticleVertex));
    m_pIndices->Update();
    if (m_pIndices->m_pBuffer) {
      device->SetIndices(m_pIndices->m_pBuffer);
      // The start is counted in indices, hence the offset divided by 4, the size of a 32-bit
      // index; 80000 vertices are too many for 16-bit ones. Each particle gives 4 vertices and 2
      // triangles.
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * m_nFilled, m_pIndices->m_Offset / 4,
                                   2 * m_nFilled);
    }
  }
  m_pDeviceStateManager->PopStates();
}
