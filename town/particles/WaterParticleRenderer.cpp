/*
 * Draws a water particle list as textured quads tinted and fogged through an effect. Render first
 * has AllocateBuffers create what is absent and ask the list to write its records into the vertex
 * buffer, then sets the effect's variables and issues the draw. The number of quads drawn is the
 * count from the last successful fill, not the list's present size. Tuning callbacks change the
 * colours, noise and atlas counts that later frames read.
 */
#include "WaterParticleRenderer.h"

#include "ParticleQuads.h"
#include "WaterParticles.h"

#include <DeviceStateManager.h>
#include <Object.h>
#include <Storage.h>
#include <TuningControl.h>

namespace {

const char kWaterEffectName[] = "WaterParticle";
// Four vertices of 32 bytes for each record: 30000 * 4 * 32 = 3840000 bytes.
const UINT kWaterVertexBufferBytes = kMaxWaterParticles * 4 * sizeof(WaterParticleVertex);

}  // namespace

CWaterParticleRenderer::CWaterParticleRenderer() : m_pDeviceStateManager(DeviceStateManager::Instance()) {}

// The list is not freed here: the particle system owns it and clears m_pList before deleting it.
CWaterParticleRenderer::~CWaterParticleRenderer() { m_pVertexBuffer.Reset(); }

// A failed first load leaves the flag false, so each AllocateBuffers call tries again until one
// succeeds.
void CWaterParticleRenderer::LoadEffect() {
  if (LoadParticleEffect(kWaterEffectName, m_Effect, m_Technique)) m_bEffectLoaded = true;
}

void CWaterParticleRenderer::OnEffectUpdated(const EffectPtr& effect) {
  if (effect && effect->GetName() == kWaterEffectName) LoadEffect();
}

// The count describes the contents of the released buffer, so it is zeroed with it; otherwise a
// failed first fill of the next buffer would draw quads never written.
void CWaterParticleRenderer::OnLostDevice() {
  m_pVertexBuffer.Reset();
  m_nFilled = 0;
}

void CWaterParticleRenderer::BindTuning(const std::string& prefix, TuningControl* tuning) {
  // Looks the setting up with its default and returns the full name, so one expression can both do
  // that and name the parameter to link.
  auto key = [&](const char* suffix, float defaultValue) {
    const std::string name = prefix + suffix;
    tuning->Get(name, defaultValue);
    return name;
  };
  tuning->AddParameterLink(key(".Renderer.NumWidthParticles", 0),
                           [this](float v) { m_nNumWidthParticles = ParticleAtlasCount(v); });
  tuning->AddParameterLink(key(".Renderer.NumHeightParticles", 0),
                           [this](float v) { m_nNumHeightParticles = ParticleAtlasCount(v); });
  tuning->AddParameterLink(key(".Renderer.NumParticlesOnTexture", 0),
                           [this](float v) { m_nNumParticlesOnTexture = ParticleAtlasCount(v); });
  tuning->AddParameterLink(key(".Color1.r", 1), key(".Color1.g", 1), key(".Color1.b", 1), key(".Height1", 20000),
                           [this](float r, float g, float b, float h) { m_ColorHeight1 = D3DXVECTOR4(r, g, b, h); });
  tuning->AddParameterLink(key(".Color2.r", 0.5f), key(".Color2.g", 0.5f), key(".Color2.b", 0.2f),
                           key(".Height2", 12000),
                           [this](float r, float g, float b, float h) { m_ColorHeight2 = D3DXVECTOR4(r, g, b, h); });
  tuning->AddParameterLink(key(".Noise.Scale", 0.0004f), key(".Noise.Amplitude", 1000), [this](float s, float a) {
    m_NoiseParams.x = s;
    m_NoiseParams.y = a;
    m_NoiseParams.z = 0;
  });
  // A later call renews the links above but does not load the effect or bind its variables a
  // second time.
  if (m_bEffectLoaded) return;
  LoadEffect();
  tuning->Get(prefix + ".Effect.ParticleLengths.Top", 1);
  tuning->Get(prefix + ".Effect.ParticleLengths.Bottom", 1);
  m_Technique.BindTuningVariables(tuning, prefix + ".Effect.");
}

// Without a device it returns with the failure flag clear, so the next frame tries again. A failed
// buffer creation sets the flag, and Render then gives up at its first line.
void CWaterParticleRenderer::AllocateBuffers() {
  if (m_bCreationFailed) return;
  IDirect3DDevice9* device = m_pDeviceStateManager->m_pDevice;
  if (!device) return;
  if (!m_pIndices) m_pIndices = CreateParticleIndices(kMaxWaterParticles);
  if (!m_pVertexBuffer) {
    if (FAILED(device->CreateVertexBuffer(kWaterVertexBufferBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, m_FVF,
                                          D3DPOOL_DEFAULT, m_pVertexBuffer.Out(), nullptr))) {
      m_pVertexBuffer.Reset();
      m_bCreationFailed = true;
      return;
    }
    m_nFilled = 0;
  }
  if (!m_bEffectLoaded) LoadEffect();
  // A failed lock leaves the previous quads to be drawn.
  m_pList->FillVertices(m_pVertexBuffer.Get(), &m_nFilled);
}

void CWaterParticleRenderer::Render() {
  if (!m_pList || m_bCreationFailed) return;
  AllocateBuffers();
  // The buffer can be absent without a failure, when there was no device to create it on.
  if (m_bCreationFailed || !m_pVertexBuffer) return;
  if (m_pList->Size() < 1) return;
  // A new buffer whose first fill failed holds nothing to draw.
  const unsigned n = m_nFilled;
  if (n == 0) return;
  IDirect3DDevice9* device = m_pDeviceStateManager->m_pDevice;
  m_pDeviceStateManager->PushStates();
  SetWhiteParticleMaterial(device);

  m_Technique.SetTexture("Diffuse", m_pTexture);
  const D3DXMATRIX view = TransposedTransform(m_pDeviceStateManager, D3DTS_VIEW);
  m_Technique.SetMatrix("ViewMatrix", view);
  D3DXMATRIX inverseView;
  // The inverse is taken from the untransposed view and then transposed, which brings it into the
  // same layout as the other matrices sent to the effect.
  D3DXMatrixInverse(&inverseView, nullptr,
                    reinterpret_cast<const D3DXMATRIX*>(&m_pDeviceStateManager->GetTransform(D3DTS_VIEW)));
  D3DXMatrixTranspose(&inverseView, &inverseView);
  m_Technique.SetMatrix("InverseViewMatrix", inverseView);
  m_Technique.SetMatrix("ProjectionMatrix", TransposedTransform(m_pDeviceStateManager, D3DTS_PROJECTION));
  m_Technique.SetVector("ColorHeight1", m_ColorHeight1);
  m_Technique.SetVector("ColorHeight2", m_ColorHeight2);
  m_Technique.SetVector("NoiseParams", m_NoiseParams);
  // Without a camera the eye is placed at the world origin.
  const D3DXVECTOR3 eye = m_pCamera ? *m_pCamera->GetPosition() : D3DXVECTOR3(0, 0, 0);
  m_Technique.SetVector("EyePosition", D3DXVECTOR4(eye.x, eye.y, eye.z, 0));
  SetParticleFogVariables(m_Technique, m_pDeviceStateManager);

  // Without a technique nothing says how to draw the quads.
  if (!m_Technique.m_Passes.empty()) {
    m_Technique.ApplyPass(0);
    device->SetStreamSource(0, m_pVertexBuffer.Get(), 0, sizeof(WaterParticleVertex));
    m_pIndices->Update();
    if (m_pIndices->m_pBuffer) {
      device->SetIndices(m_pIndices->m_pBuffer);
      // The offset counts bytes and the draw wants an index number; with 4-byte indices an offset
      // of 240 starts at index 60.
      const UINT start = m_pIndices->m_Offset / 4;
      if (m_pDeviceStateManager->ApplyClipPlane()) {
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * n, start, 1);
        m_pDeviceStateManager->ApplyClipPlane();
      }
      // Four vertices and two triangles per record: 100 records give 400 vertices and 200
      // triangles.
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * n, start, 2 * n);
    }
  }
  m_pDeviceStateManager->PopStates();
}
