/*
 * Keeps a renderer's snowflakes moving and draws them as textured quads in one indexed call. Each
 * frame Update publishes the current options to the list, gets the flakes stepped either inline or
 * by a background thread, and then calls Render, which refills the vertex buffer before drawing.
 * The list is what both threads share: the thread steps it from the published copy, while tuning
 * callbacks write only to the renderer's own fields. The vertex buffer, index buffer and effect
 * are created when first needed, and the thread must be joined before the list is freed.
 */
#include "SnowfallRenderer.h"

#include <DeviceStateManager.h>
#include <Log.h>
#include <Object.h>
#include <Storage.h>
#include <TuningControl.h>

#include <windows.h>

#include <cmath>
#include <cstring>

namespace {

const char kSnowfallEffectName[] = "SnowfallParticle";
// Four vertices of 32 bytes for each flake: 65535 * 4 * 32 = 8388480 bytes.
const UINT kSnowfallVertexBufferBytes = kMaxSnowfallParticles * 4 * sizeof(SnowfallParticleVertex);

}  // namespace

// The list is given the addresses of two members, so this object has to stay where it was built
// for as long as the list lives.
CSnowfallParticleRenderer::CSnowfallParticleRenderer() : m_pDeviceStateManager(DeviceStateManager::Instance()) {
  m_Emitter.m_pOptions = &m_Options;
  m_Options.m_pRenderer = this;
  m_pList = new CSnowfallParticleSimpleList(&m_Emitter, &m_Options);
  m_pParticles = m_pList;
}

// The update thread works through a raw pointer to the list, so it is joined before the list is
// deleted.
CSnowfallParticleRenderer::~CSnowfallParticleRenderer() {
  StopUpdateThread();
  delete m_pList;
  m_pList = nullptr;
  m_pParticles = nullptr;
  m_pIndices.reset();
  m_pVertexBuffer.Reset();
}

void CSnowfallParticleRenderer::Init(const std::string& prefix, TuningControl* tuning) {
  m_Options.BindTuning(prefix, tuning);
  BindTuning(prefix, tuning);
  const std::string radius = prefix + ".EmitterDispersionRadius";
  tuning->AddParameterLink(radius, [this](float v) { m_Emitter.m_fDispersionRadius = v; });
  const std::string threaded = prefix + ".ThreadedUpdate";
  tuning->Get(threaded, m_bThreadedUpdate ? 1.0f : 0.0f);
  tuning->AddParameterLink(threaded, [this](float v) { m_bThreadedUpdate = v > 0.5f; });
  const std::string interval = prefix + ".UpdateInterval", fixed = prefix + ".FixedUpdateTime";
  tuning->Get(interval, m_fUpdateInterval);
  tuning->Get(fixed, m_fFixedUpdateTime);
  tuning->AddParameterLink(interval, fixed, [this](float a, float b) {
    m_fUpdateInterval = a;
    m_fFixedUpdateTime = b;
  });
  // Publishing comes last so that the list holds the values bound above before its first step.
  PublishStepInputs();
}

// The atlas counts are stored twice: the renderer's copy stays on this side, and the one in the
// options reaches the list with the next publication.
void CSnowfallParticleRenderer::BindTuning(const std::string& prefix, TuningControl* tuning) {
  tuning->AddParameterLink(prefix + ".Renderer.NumWidthParticles", [this](float v) {
    m_nAtlasColumns = m_Options.m_nAtlasColumns = ParticleAtlasCount(v);
  });
  tuning->AddParameterLink(prefix + ".Renderer.NumHeightParticles",
                           [this](float v) { m_nAtlasRows = m_Options.m_nAtlasRows = ParticleAtlasCount(v); });
  tuning->AddParameterLink(prefix + ".Renderer.NumParticlesOnTexture",
                           [this](float v) { m_nAtlasFrames = m_Options.m_nAtlasFrames = ParticleAtlasCount(v); });
  const std::string draw = prefix + ".Obstacle.Draw";
  tuning->Get(draw, 0);
  tuning->AddParameterLink(draw, [this](float v) { m_bDrawObstacle = v > 0.01f; });
  const char* const axes[3] = {".x", ".y", ".z"};
  const float minDefaults[3] = {-100, -100, 0}, maxDefaults[3] = {100, 100, 200};
  std::string minNames[3], maxNames[3];
  for (int i = 0; i < 3; ++i) {
    minNames[i] = prefix + ".Obstacle.MinCorner" + axes[i];
    maxNames[i] = prefix + ".Obstacle.MaxCorner" + axes[i];
    tuning->Get(minNames[i], minDefaults[i]);
    tuning->Get(maxNames[i], maxDefaults[i]);
  }
  tuning->AddParameterLink(minNames[0], minNames[1], minNames[2],
                           [this](float x, float y, float z) { m_ObstacleMin = D3DXVECTOR4(x, y, z, 0); });
  tuning->AddParameterLink(maxNames[0], maxNames[1], maxNames[2],
                           [this](float x, float y, float z) { m_ObstacleMax = D3DXVECTOR4(x, y, z, 0); });
  // Binding again under another prefix renews the links above, but once an effect is loaded its
  // variables are left as they were bound.
  if (m_bEffectLoaded) return;
  LoadEffect();
  tuning->Get(prefix + ".Effect.SceneSize", 7000);
  tuning->Get(prefix + ".Effect.SceneHeight", 400);
  tuning->Get(prefix + ".Effect.SnowColor.r", 0.1f);
  tuning->Get(prefix + ".Effect.SnowColor.g", 0.1f);
  tuning->Get(prefix + ".Effect.SnowColor.b", 0.3f);
  m_Technique.BindTuningVariables(tuning, prefix + ".Effect.");
}

void CSnowfallParticleRenderer::PublishStepInputs() {
  if (m_pList) m_pList->Publish(m_fUpdateInterval);
}

// Inputs are published before either kind of step, so an inline step sees this frame's values.
// Leaving threaded mode joins the thread first, so the inline step never competes with a running
// one.
void CSnowfallParticleRenderer::Update() {
  PublishStepInputs();
  bool stepInline = !m_bThreadedUpdate;
  if (m_bThreadedUpdate) {
    if (!m_hUpdateThread) {
      // The new thread tests this flag before its first step, so it is cleared before the thread
      // exists. Otherwise a flag left set by an earlier stop would end the thread at once.
      m_bStop = false;
      m_hUpdateThread = reinterpret_cast<HANDLE>(
          _beginthreadex(nullptr, 0, SnowfallUpdateThread, this, 0, &m_nUpdateThreadId));
      // A thread that cannot start leaves this frame's step to the main thread.
      if (!m_hUpdateThread) {
        m_nUpdateThreadId = 0;
        stepInline = true;
      }
    }
  } else {
    StopUpdateThread();
  }
  if (stepInline && m_pList) m_pList->Step(m_LocalTimer.GetElapsedTime());
  Render();
}

void CSnowfallParticleRenderer::StopUpdateThread() { JoinParticleThread(m_bStop, m_hUpdateThread, m_nUpdateThreadId); }

unsigned WINAPI SnowfallUpdateThread(void* argument) {
  auto* renderer = static_cast<CSnowfallParticleRenderer*>(argument);
  CSnowfallParticleSimpleList* list = renderer->m_pList;
  uint64_t last = static_cast<uint64_t>(ParticleClockNanoseconds()), elapsed = 0;
  if (renderer->m_bStop) return 0;
  for (;;) {
    // The first pass steps by zero because nothing has elapsed yet. Later passes convert
    // nanoseconds to seconds: 30000000 becomes 0.03.
    list->Step(static_cast<float>(elapsed * 1e-9));
    const uint64_t now = static_cast<uint64_t>(
        WaitForParticleCycle(static_cast<int64_t>(last), list->UpdateInterval(), renderer->m_bStop));
    elapsed = now - last;
    last = now;
    // Testing straight after the wait lets a stop request end the thread without one more step.
    if (renderer->m_bStop) return 0;
  }
}

void DeleteSnowfallRenderer(CSnowfallParticleRenderer* renderer) { delete renderer; }

// Creates whatever is absent and then refills the quads, so a buffer released on device loss
// returns at the next draw. A failed creation sets m_bFailed, after which Render returns at its
// first line instead of trying every frame.
void CSnowfallParticleRenderer::AllocateBuffers() {
  if (m_bFailed) return;
  if (!m_pIndices) m_pIndices = CreateParticleIndices(kMaxSnowfallParticles);
  if (!m_pVertexBuffer) {
    IDirect3DDevice9* device = m_pDeviceStateManager->m_pDevice;
    if (!device || FAILED(device->CreateVertexBuffer(kSnowfallVertexBufferBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                     m_FVF, D3DPOOL_DEFAULT, m_pVertexBuffer.Out(), nullptr))) {
      m_pVertexBuffer.Reset();
      m_bFailed = true;
      return;
    }
  }
  if (!m_bEffectLoaded) LoadEffect();
  m_nDrawn = m_pList->FillVertices(m_pVertexBuffer.Get());
}

void CSnowfallParticleRenderer::Render() {
  if (!m_pList || m_bFailed) return;
  AllocateBuffers();
  // With no flakes there is nothing to draw, and the device states are left untouched.
  if (m_bFailed || m_nDrawn == 0) return;
  IDirect3DDevice9* device = m_pDeviceStateManager->m_pDevice;
  // Paired with PopStates at the end; a return added between the two would leave the pushed states
  // behind.
  m_pDeviceStateManager->PushStates();
  SetWhiteParticleMaterial(device);

  m_Technique.SetTexture("Diffuse", m_pDiffuse);
  m_Technique.SetTexture("Light1", m_pLight1);
  m_Technique.SetTexture("Light2", m_pLight2);
  m_Technique.SetTexture("Light3", m_pLight3);
  m_Technique.SetMatrix("ViewMatrix", TransposedTransform(m_pDeviceStateManager, D3DTS_VIEW));
  m_Technique.SetMatrix("ProjectionMatrix", TransposedTransform(m_pDeviceStateManager, D3DTS_PROJECTION));
  D3DXVECTOR3 eye(0, 0, 0);
  if (m_pCamera) eye = *m_pCamera->GetPosition();
  m_Technique.SetVector("EyePosition", D3DXVECTOR4(eye.x, eye.y, eye.z, 0));

  // Without a technique nothing says how to draw the flakes.
  if (!m_Technique.m_Passes.empty()) {
    m_Technique.ApplyPass(0);
    device->SetStreamSource(0, m_pVertexBuffer.Get(), 0, sizeof(SnowfallParticleVertex));
    // The index buffer is brought up to date before its pointer is tested; if there is still none,
    // this frame's draw is skipped.
    m_pIndices->Update();
    if (m_pIndices->m_pBuffer) {
      device->SetIndices(m_pIndices->m_pBuffer);
      // Each flake uses 4 vertices and 2 triangles, so 100 flakes give 400 and 200. A full list
      // has 262140 vertices, beyond the reach of 16-bit indices; dividing the byte offset by 4
      // gives the starting 32-bit index.
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * m_nDrawn, m_pIndices->m_Offset / 4, 2 * m_nDrawn);
    }
  }
  m_pDeviceStateManager->PopStates();
}

// On failure the flag stays as it was, so a first load that fails is tried again by the next
// AllocateBuffers.
void CSnowfallParticleRenderer::LoadEffect() {
  if (LoadParticleEffect(kSnowfallEffectName, m_Effect, m_Technique)) m_bEffectLoaded = true;
}

void CSnowfallParticleRenderer::OnEffectUpdated(const EffectPtr& effect) {
  if (effect && effect->GetName() == kSnowfallEffectName) LoadEffect();
}

// Direct3D 9 cannot reset a device while default-pool resources are still held, so the buffer is
// released here.
void CSnowfallParticleRenderer::OnLostDevice() { m_pVertexBuffer.Reset(); }
