/*
 * Gives the town application its names, default settings and reactions to tuning changes, and
 * takes the scene's objects down again. RunApplication builds the object, creates and runs it,
 * then releases the device, the Direct3D object and the window in that order. The settings are
 * kept in a shared tree by name, where defaults are written first and missing values are filled in
 * after reading. The teardown follows the references between objects: users of the scene's nodes
 * go first, textures last.
 */
#include "Calvorda.h"

#include <cstring>

#include "ControlledCamera.h"
#include "GeomObject.h"
#include "HaloRenderer.h"
#include "FarObject.h"
#include "Leaves.h"
#include "LensFlares.h"
#include "Log.h"
#include "Material.h"
#include "MovingParticleLights.h"
#include "ObjectList.h"
#include "ParticleLights.h"
#include "RenderToTexture.h"
#include "Scene.h"
#include "UnitController.h"

Calvorda::Calvorda(const std::string& commandLine) : CScreensaverApp(commandLine) {
  m_strProductName = "Calvorda";
  m_strScreensaverName = m_strProductName + " 3D Screensaver";
  m_strWallpaperName = m_strProductName + " 3D Animated Wallpaper";
  m_strProductId = "calvorda";
  m_strVersion = "1.0";
  m_dwMinDepthBits = 24;
  m_dwMinStencilBits = 8;
  // The matrix type's default constructor leaves its elements unset, so they are cleared here; the
  // result is all zeros, not the identity.
  memset(&m_SunBaseMatrix, 0, sizeof(m_SunBaseMatrix));
}

// Defined here rather than in the header, which only declares several classes held by unique_ptr;
// deleting them needs their full definitions.
Calvorda::~Calvorda() = default;

Camera* Calvorda::GetFreeCamera(Camera* current) { return CControlledCamera::GetInstance(current); }

void Calvorda::SetDefaultSettings() {
  CScreensaverApp::SetDefaultSettings();
  // With this field zero the method stops here, leaving the base class's defaults without the
  // town's own.
  if (m_d3dCaps.Caps == 0) return;
  m_Settings.GetOrCreate("GraphicsQuality") = NodeValue(4);
  m_Settings.GetOrCreate("UseDesktopRes") = NodeValue(1);
  m_Settings.GetOrCreate("ModeFormat") = NodeValue(static_cast<int>(D3DFMT_X8R8G8B8));
  m_Settings.GetOrCreate("MusicVolumePercentage") = NodeValue(50);
  m_Settings.GetOrCreate("SoundsVolumePercentage") = NodeValue(50);
  m_Settings.GetOrCreate("ShowPeople") = NodeValue(1);
  // Packs the version into one number: shader model 3.0 becomes 30, and 1.4 becomes 14.
  const DWORD psVersion = D3DSHADER_VERSION_MAJOR(m_d3dCaps.PixelShaderVersion) * 10 +
                          D3DSHADER_VERSION_MINOR(m_d3dCaps.PixelShaderVersion);
  // Replaces the quality of 4 set above. The shift divides by 1048576, so exactly 256 still counts
  // as too little and 257 is the least that keeps 4.
  if (psVersion < 30 || (GetVideoMemory() >> 20) <= 256) m_Settings.GetOrCreate("GraphicsQuality") = NodeValue(0);
}

HRESULT Calvorda::ReadSettings() {
  HRESULT result = CScreensaverApp::ReadSettings();
  if (m_Settings.Exists("GraphicsQuality", NodeValue::kInt)) {
    int level;
    // A stored level wins. Otherwise it is derived from the quality, 2 for quality 4 and 0 for any
    // other, and stored, so that a later read of the same settings finds it and no longer follows
    // the quality.
    if (m_Settings.Exists("AntialisingLevel", NodeValue::kInt)) {
      level = m_Settings.GetOrCreate("AntialisingLevel").GetInt();
      LogPrintf(MainLog, "Antialiasing level :%i\n", level);
    } else {
      level = m_Settings.GetOrCreate("GraphicsQuality").GetInt() == 4 ? 2 : 0;
      m_Settings.GetOrCreate("AntialisingLevel") = NodeValue(level);
      LogPrintf(MainLog, "Setting antialiasing level :%i\n", level);
    }
    m_nAntialiasingMode = 2;
    m_nAntialiasingLevel = level;
  }
  // Fills in the default also when the key exists but holds something other than an integer.
  if (!m_Settings.Exists("CameraSpeed", NodeValue::kInt)) m_Settings.GetOrCreate("CameraSpeed") = NodeValue(2);
  return result;
}

void Calvorda::OnTuningChanged(const char* name, float* value) {
  (void)value;
  if (strncmp(name, "Debug", 5) == 0) {
    // The label flags of the scene's objects follow "Debug.DrawLabels".
    const bool labels = *m_Tuning.Get("Debug.DrawLabels", 0.0f) > 0.0f;
    if (!m_pMainScene) return;
    // Only these two bits are set or cleared; the objects' other debug flags stay as they are.
    const DWORD bits = GeomObject::kDebugAxes | GeomObject::kDebugName;
    for (GeomObject* object : FindGeomObjects(m_pMainScene, ".*")) {
      if (labels)
        object->m_DebugFlags |= bits;
      else
        object->m_DebugFlags &= ~bits;
    }
  }
  // "CameraSelector" and "Sounds" re-apply the cameras' and sounds' settings;
  // any other name has no effect.
  else if (strncmp(name, "CameraSelector", 14) == 0) {
    BindControlledCameraPlanes();
  } else if (strncmp(name, "Sounds", 6) == 0) {
    ApplySoundSettings();
  }
}

// Runs through DeleteScene while the application object itself lives on. Members are emptied
// rather than left to the destructor, so their order here matters and not the order of their
// declaration.
void Calvorda::ReleaseSceneObjects() {
  ReleasePeople();
  // The train and the vehicles take their modifiers off the scene's nodes.
  m_Director.customCamera.reset();
  m_pTrackingCamera.reset();
  m_pTrain.reset();
  m_VehicleGroups.clear();
  m_pTrainLights.reset();
  // Their tuning links would outlive them.
  for (const char* prefix : {"Vehicles.", "TrackingCamera", "Sounds.Liner.", "Sounds.Boat.", "Sounds.Plane.", "Sounds.Train",
                             "WaterParticles"})
    m_Tuning.RemoveParameterLinks(prefix);
  m_WaterParticleSystems.clear();
  m_UnitDepthShadows.ReleaseSceneObjects();
  m_LandscapeDepthShadows.ReleaseSceneObjects();
  m_pSnowfall.reset();
  m_pGarlandLights.reset();
  m_pLensFlares.reset();
  m_pHaloRenderer.reset();
  m_Impostors.clear();
  m_ReflectedImpostors.clear();
  m_pLeaves.reset();
  m_LeavesGroups.clear();
  // The reflection queue refers to the sky by a bare pointer, so the entry is removed before the
  // reset below frees the object.
  if (m_pReflectionSky) RemoveRenderQueueObject(m_Water.m_ReflectionQueue, m_pReflectionSky.get());
  m_pReflectionSky.reset();
  m_HaloQueue.clear();
  m_HaloFader.m_Groups.clear();
  // These holders are members and would otherwise keep their references until the application
  // object is destroyed, which is after RunApplication has released the device.
  for (ComHolder<IDirect3DTexture9>& texture : m_SnowTextures) texture.Reset();
  m_pWaterParticleTexture.Reset();
  m_pBumpTexture.Reset();
  m_pWaterfallEnvironment.Reset();
  m_pGlassEnvironment.Reset();
}

int RunApplication(HINSTANCE hInstance, const std::string& commandLine) {
  Calvorda app(commandLine);
  int exitCode = 0;
  // A failed Create skips the run but still goes through the clean-up below, and the exit code
  // stays 0.
  if (SUCCEEDED(app.Create(hInstance))) exitCode = app.Run();
  if (app.m_pd3dDevice && app.m_bOpenSettingsOnExit) app.m_pd3dDevice->Reset(&app.m_d3dpp);
  ShowWindow(app.m_hWnd, SW_HIDE);
  UpdateWindow(app.m_hWnd);
  if (app.m_bDesktopChild) RefreshDesktop();
  // FinalCleanup may have released both already; each pointer is cleared on release.
  LogPrintf(MainLog, "Release m_pd3dDevice\n");
  ReleaseAndClear(app.m_pd3dDevice);
  LogPrintf(MainLog, "Release m_pD3D\n");
  ReleaseAndClear(app.m_pD3D);
  // The window goes last, after the device that draws into it; the handle is null when no window
  // was made.
  if (app.m_hWnd) DestroyWindow(app.m_hWnd);
  return exitCode;
}
