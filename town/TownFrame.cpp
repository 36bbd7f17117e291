// The town's frame: the splash fade and sound ramp, then the update and
// render order.
#include <cmath>
#include <ctime>

#include "Calvorda.h"
#include "Camera.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "Font.h"
#include "GeomObject.h"
#include "HaloRenderer.h"
#include "ImpostorRenderer.h"
#include "Leaves.h"
#include "LensFlares.h"
#include "MovingParticleLights.h"
#include "Light.h"
#include "Mesh.h"
#include "NumericHelpers.h"
#include "ParticleLights.h"
#include "MusicPlayer.h"
#include "Scene.h"
#include "SnowfallRenderer.h"
#include "Timer.h"

// Advances and draws one frame of the town. UpdateAndRender runs UpdateFrame and then RenderFrame,
// so what is drawn has already been moved in the same frame. UpdateSystems settles the current
// camera early in the update, and the vehicle groups, fog, water, impostors and halos later ask
// the main scene for that camera. FrameMove handles the sound and music and shares m_fSplashFade
// with UpdateSystems: a sine ramp sets it for the first three seconds, the director's fade after
// that.
Camera* StaticsCamera = nullptr;

namespace {

// A full turn of a hand is 6.28 radians: 6.28 / 60 and 6.28 / 12.
const float kOneSixtieth = FloatFromBits(0x3C888889);
const float kMinuteStep = FloatFromBits(0x3DD65B7B);
const float kHourStep = FloatFromBits(0x3F05F92D);

// Each hand is rebuilt from its stored rest pose and never from its last position, so rounding
// errors don't build up. The angle is therefore absolute.
void TurnHands(std::vector<Calvorda::ClockHand>& hands, float angle) {
  D3DXMATRIX rotation;
  D3DXMatrixRotationX(&rotation, angle);
  for (Calvorda::ClockHand& hand : hands) {
    // D3DX matrices act on row vectors, so the turn is applied about the hand's own X axis before
    // the rest pose places it. Swapped operands would swing the hand about its parent's axis.
    D3DXMatrixMultiply(&hand.node->m_Local, &rotation, &hand.rest);
    if (hand.node->m_bFrozen) hand.node->Unfreeze();
  }
}

}  // namespace

HRESULT Calvorda::FrameMove() {
  const double t = m_pGlobalTimer->GetTime();
  if (t < 3.0) m_fSplashFade = static_cast<float>(sin(t / 3.0 * M_PI / 2.0));
  ApplyFrameSettings();
  if (m_bSoundActive) {
    UpdateClockChimes();
    UpdateSounds();
  }
  if (m_pMusicPlayer) m_pMusicPlayer->Update();
  return S_OK;
}

// Has two phases that switch at three seconds. The later one sets only the sound volume and
// returns, so the music volume is written here only during the opening ramp.
void Calvorda::ApplyFrameSettings() {
  const double t = m_pGlobalTimer->GetTime();
  if (t >= 3.0) {
    // Sound follows the director's fade, not the free camera's view.
    const bool follow =
        *m_Tuning.Get("ControlledCamera.Enable", 0.0f) <= 0.0f && *m_Tuning.Get("CameraSelector.Enable", 0.0f) > 0.5f;
    // A director's fade of 0.25 gives volume 25. With the free camera on, or the camera selector
    // off, the volume stays at 100.
    SetSoundsVolume(follow ? static_cast<int>(m_fSplashFade * 100.0f) : 100, false);
    return;
  }
  // Picture and sound ramp differently: at 1.5 seconds the sine gives a fade of about 0.71, while
  // the linear sound volume is 50.
  m_fSplashFade = static_cast<float>(sin(t / 3.0 * M_PI / 2.0));
  if (m_bSoundActive) SetSoundsVolume(static_cast<int>(t / 3.0 * 100.0), false);
  if (!m_bMusicActive || !m_pMusicPlayer) return;
  CMusicPlayer& player = *m_pMusicPlayer;
  MusicTrack* track = player.m_iCurrentIndex >= 0 && player.m_iCurrentIndex < static_cast<int>(player.m_Tracks.size())
                          ? player.m_Tracks[player.m_iCurrentIndex]
                          : nullptr;
  const int setting = m_Settings.Exists("MusicVolumePercentage", NodeValue::kInt) ? m_Settings.GetOrCreate("MusicVolumePercentage").GetInt() : 0;
  // A setting of 80 at a fade of 0.5 gives 40. A missing setting counts as 0 and keeps the music
  // silent.
  const UINT volume = static_cast<UINT>(static_cast<int>(static_cast<float>(setting) * m_fSplashFade));
  player.m_uHighVolume = volume;
  if (track) track->SetVolume(volume);
  // Overwrites the volume just set with zero, so the track starts silent and the next frame's ramp
  // raises it. Clearing the flag keeps Play from being called again on each frame.
  if (m_bMusicStartPending) {
    player.m_uHighVolume = 0;
    if (track) track->SetVolume(0);
    const bool usePlaylist = m_Settings.Exists("UsePlaylist", NodeValue::kInt) && m_Settings.GetOrCreate("UsePlaylist").GetInt() != 0;
    player.Play(!usePlaylist, false);
    m_bMusicStartPending = false;
  }
}

void Calvorda::UpdateAndRender() {
  if (!m_pMainScene) return;
  UpdateFrame();
  RenderFrame();
}

void Calvorda::UpdateFrame() {
  CDebugInfo::Instance()->Clear();
  g_nTrianglesDrawn = 0;
  g_nDrawCalls = 0;

  // These values are read once. Later frames reuse the members, so a tuning change made afterwards
  // doesn't arrive through this block.
  if (!m_bFrameValuesRead) {
    m_bFrameValuesRead = true;
    m_fLodBias = *m_Tuning.Get("MipMapLODBias", 0.0f);
    m_Ambient[0] = *m_Tuning.Get("Ambient.r", 0.0f);
    m_Ambient[1] = *m_Tuning.Get("Ambient.g", 0.0f);
    m_Ambient[2] = *m_Tuning.Get("Ambient.b", 0.0f);
    m_Ambient[3] = 1.0f;
    m_nFogMode = static_cast<int>(*m_Tuning.Get("Fog.Mode", 0.0f));
    m_fFogDensity = *m_Tuning.Get("Fog.Density", 0.0f);
    m_fFogStart = *m_Tuning.Get("Fog.LinearStart", 0.0f);
    m_fFogEnd = *m_Tuning.Get("Fog.LinearEnd", 0.0f);
  }
  DeviceStateManager* states = DeviceStateManager::Instance();
  // Direct3D takes sampler states as a DWORD, so the float's bit pattern is passed. A numeric cast
  // would lose the fraction.
  states->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, BitsFromFloat(m_fLodBias));
  states->SetSamplerState(1, D3DSAMP_MIPMAPLODBIAS, BitsFromFloat(m_fLodBias));
  states->SetRenderState(D3DRS_AMBIENT, ConvertColor(D3DXCOLOR(m_Ambient[0], m_Ambient[1], m_Ambient[2], m_Ambient[3])));

  UpdateSystems();

  // Clock hands from the local time.
  const time_t now = static_cast<time_t>(GetTimeVirtual());
  const std::tm local = *std::localtime(&now);
  // At 10:15 the angle is 10.25 steps, about 5.36 radians. Afternoon hours go past a full turn:
  // 15:00 gives 7.85, which is 6.28 plus the 1.57 of three o'clock.
  TurnHands(m_HourHands, (static_cast<float>(local.tm_hour) + static_cast<float>(local.tm_min) * kOneSixtieth) * kHourStep);
  TurnHands(m_MinuteHands, (static_cast<float>(local.tm_min) + static_cast<float>(local.tm_sec) * kOneSixtieth) * kMinuteStep);

  m_CarSystem.Update(m_pGlobalTimer->GetElapsedTime(), 0.01f * GetGlobalTimer()->GetSpeed());
  UpdatePeople();

  UpdateDoors();
  UpdateRotationObjects(m_pGlobalTimer->GetTime(), m_pGlobalTimer->GetElapsedTime());
  UpdateCarousel(m_pGlobalTimer->GetElapsedTime());
  for (auto& group : m_VehicleGroups) group->Update(m_pMainScene->GetCurrentCamera(), m_pGlobalTimer->GetElapsedTime());
  if (m_pTrain) m_pTrain->Update();

  // Runs after the steps that move nodes, such as the clock hands' new m_Local, so the tree takes
  // in this frame's changes before drawing.
  m_pMainScene->GetRoot()->Update();
  if (m_pTrackingCamera) m_pTrackingCamera->Update();
}

void Calvorda::RenderFrame() {
  DeviceStateManager* states = DeviceStateManager::Instance();
  m_CarShadowVolumes.Update();
  m_TrainShadowVolumes.Update();
  m_UnitShadowVolumes.Update();
  // Must come before the water calls, because it also hands the fog colour to m_Water.
  ApplyFog();
  RenderWaterTextures();
  m_Water.m_FogDensity = BitsFromFloat(m_fFogDensity);
  m_Water.RenderTextures(m_pMainScene->GetCurrentCamera());
  RenderSkybox();
  if (m_pSunBillboard) m_pSunBillboard->RenderMesh(m_pd3dDevice, 0);
  for (GeomObject* road : m_RoadObjects) road->RenderMesh(m_pd3dDevice, 0);
  for (RenderQueueObjectPart* part : m_CarRenderQueue) part->Render();
  m_pMainScene->Update();
  if (m_pLeaves) m_pLeaves->Render();
  for (auto& impostors : m_Impostors) impostors->Render(m_pMainScene->GetCurrentCamera());
  m_ObjectGrouping.Render();
  m_pMainScene->GetSceneLights()->Apply();
  m_Water.Render();
  if (m_pWaterSpecular) m_pWaterSpecular->RenderMesh(m_pd3dDevice, 0);
  RenderWaterfallObjects();
  // Switched on whatever m_nFogMode says, for the queues, snow, halos and smoke that follow. It
  // goes off again before the lens flares and the moon glow.
  states->SetRenderState(D3DRS_FOGENABLE, TRUE);
  if (m_bWaterParticles) UpdateWaterParticles();
  DrawRenderQueue(m_TrainQueue);
  if (m_bDepthShadows) RenderDepthShadows();
  DrawRenderQueue(m_GlassQueue);
  if (m_bSnowfall && m_pSnowfall) {
    Camera* camera = m_pMainScene->GetCurrentCamera();
    if (camera) camera->Activate();
    m_pSnowfall->m_pCamera = camera;
    SnowfallCamera = camera;
    m_pSnowfall->Update();
  }
  m_HaloFader.Update();
  DrawRenderQueue(m_HaloQueue);
  if (m_pHaloRenderer) m_pHaloRenderer->Render(m_pMainScene->GetCurrentCamera());
  if (m_pGarlandLights)
    for (auto& group : m_pGarlandLights->m_Groups) group.second->Render();
  if (m_pTrainLights)
    for (auto& group : m_pTrainLights->m_Groups) group.second->Render();
  if (m_pTrain) m_pTrain->RenderSmoke(m_pMainScene->GetCurrentCamera());
  states->SetRenderState(D3DRS_FOGENABLE, FALSE);
  if (m_pLensFlares) m_pLensFlares->Render(m_pMainScene->GetCurrentCamera());
  RenderMoonGlow();
}

void Calvorda::ApplyFog() {
  // Without a camera (its pack failed) the fog keeps its states.
  Camera* camera = m_pMainScene->GetCurrentCamera();
  if (!camera) return;
  m_FogController.m_pCamera = camera;
  float yaw = 0, pitch = 0;
  m_FogController.GetCameraAngles(&yaw, &pitch);
  m_FogController.Interpolate(yaw, pitch);
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->SetRenderState(D3DRS_FOGENABLE, m_nFogMode != 0);
  states->SetRenderState(D3DRS_FOGCOLOR, FogColorWord(m_FogController.m_OutColor));
  states->SetRenderState(D3DRS_FOGVERTEXMODE, static_cast<DWORD>(m_nFogMode));
  // Mode 3 is D3DFOG_LINEAR, which works from a start and an end distance. The exponential modes
  // use the density instead.
  if (m_nFogMode == 3) {
    states->SetRenderState(D3DRS_FOGSTART, BitsFromFloat(m_fFogStart));
    states->SetRenderState(D3DRS_FOGEND, BitsFromFloat(m_fFogEnd));
  } else {
    states->SetRenderState(D3DRS_FOGDENSITY, BitsFromFloat(m_fFogDensity));
  }
  m_Water.m_FogColor[0] = m_FogController.m_OutColor.r;
  m_Water.m_FogColor[1] = m_FogController.m_OutColor.g;
  m_Water.m_FogColor[2] = m_FogController.m_OutColor.b;
}

void Calvorda::UpdateSystems() {
  m_Director.fadeTime = *m_Tuning.Get("CameraSelector.BlackTime", 1.0f);
  Camera* directed = m_Director.Update();
  // The ramp owns the fade up to and including three seconds. From then on the director's factor
  // replaces it, and ApplyFrameSettings reads it on its next call.
  if (m_pGlobalTimer->GetTime() > 3.0) m_fSplashFade = m_Director.GetFadeFactor();
  if (directed) m_pMainScene->SetCurrentCamera(directed);

  // Without a camera (a pack that failed to load) there is nothing to look through.
  Camera* camera = m_pMainScene->GetCurrentCamera();
  if (camera) {
    auto fovs = cameraFovs.find(camera);
    if (fovs != cameraFovs.end() && camera->IsAnimationStarted(true)) {
      const float p = camera->GetAnimationProgress();
      // Blends linearly from the first angle to the second: from 0.8 to 0.4 at progress 0.25 gives
      // 0.7. The projection has to be rebuilt afterwards to take up the new angle.
      camera->m_fFov = (1.0f - p) * fovs->second.first + p * fovs->second.second;
      camera->UpdateProjection();
    }
    camera->Activate();
  }

  if (!m_bStaticsIntervalRead) {
    m_bStaticsIntervalRead = true;
    float* interval = m_Tuning.Get("CarSystem.StaticsUpdateInterval", 0.0f);
    m_nStaticsInterval = static_cast<int>(*interval);
    // The interval is truncated to a whole number, so 0.5 becomes 0 and is raised to 1. The
    // corrected value is also written back to the tuning.
    if (m_nStaticsInterval < 1) {
      m_nStaticsInterval = 1;
      *interval = 1.0f;
    }
  }

  if (camera == m_pLastCamera) return;
  // The view has been cut to another camera.
  OnPeopleCameraChanged();
  m_pMainScene->GetRoot()->Update();
  CarCamera = camera;
  // StaticsCamera remembers the view the car statics were last updated for. It is null before the
  // first view, so no waiting cars are retired then. CarCamera is set before this step, so the car
  // system works with the new view.
  if (camera != StaticsCamera) {
    if (StaticsCamera) m_CarSystem.RetireWaitingCars();
    m_CarSystem.UpdateStatics();
    StaticsCamera = camera;
  }
  m_Helicopters.OnCameraChanged();
  m_pLastCamera = camera;
}
