// The town scene's application object.
#pragma once

#include <d3dx9.h>

#include <Engine/EffectManager.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CameraControl.h"
#include "AutomaticDoors.h"
#include "CarSystem.h"
#include "ComHolder.h"
#include "DynamicEnvironmentRenderer.h"
#include "Log.h"
#include "HaloFader.h"
#include "ImpostorRenderer.h"
#include "ObjectGrouping.h"
#include "RandomVisibleGroup.h"
#include "RenderQueue.h"
#include "ScreensaverApp.h"
#include "FogController.h"
#include "HeadRotation.h"
#include "ProjectionDepthShadows.h"
#include "ShadowVolumes.h"
#include "ShallowWater.h"
#include "TuningControl.h"
#include "TrackingCamera.h"
#include "Train.h"
#include "Vehicle.h"

class CHaloRenderer;
class CMovingParticleLightsSystem;
class FarObject;
class Leaves;
class LeavesRenderer;
class CObjectList;
class CParticleLightsSystem;
class LensFlaresSystem;
class CRenderToTexture;
class CSnowfallParticleRenderer;
class CWaterParticleSystem;
class GeomObject;
class Material;
class CUnit;
class UnitController;

// The camera for which the parked cars were last dealt (the car code's own
// camera is CarCamera).
extern Camera* StaticsCamera;

class Calvorda : public CScreensaverApp, public CDynamicEnvironmentRenderer, public EffectUpdateObserver {
 public:
  explicit Calvorda(const std::string& commandLine);
  ~Calvorda() override;

  HRESULT FrameMove() override;
  void LoadScene() override { InitScene(); }
  void DeleteScene() override { ReleaseSceneObjects(); }
  void RenderScene() override { UpdateAndRender(); }
  HRESULT ReadSettings() override;
  void SetDefaultSettings() override;
  void OnTuningChanged(const char* name, float* value) override;
  Camera* GetFreeCamera(Camera* current) override;
  void RenderDynamicEnvironment() override;
  void InitSound() override { InitSounds(); }
  void UpdateSounds() override;
  void UpdateListener() override;
  void OnEffectUpdated(const EffectPtr& effect) override;

  // Loading: both scenes, the packs, the render-state lists, the shared
  // textures and every set-up in order.
  void InitScene();
  void ReleaseSceneObjects();

  // Frame.
  void ApplyFrameSettings();
  void UpdateAndRender();
  void UpdateSystems();
  // The two halves of UpdateAndRender: the actors and the node tree, then
  // the passes.
  void UpdateFrame();
  void RenderFrame();
  // The fog colour from the view direction and the fog states of the frame.
  void ApplyFog();

  // Set-ups of the town's actors, called in this order by InitScene.
  void InitCameras();
  void InitSkybox();
  void InitFogController();
  void InitSnow();
  void InitSnowMaterials();
  void InitVertexColorMaterials();
  void InitMultiMaterials();
  void InitIce();
  void InitSun();
  void InitSounds();
  void InitDepthShadows();
  void InitVehicles();
  void InitBoatWake();
  void InitCars();
  void InitCarParts();
  void MoveToCarQueue(GeomObject* part);
  void InitTrain();
  void InitUnits();
  void InitSkaters();
  void InitShadowVolumes();
  void InitDoors();
  void InitTrackingCamera();
  void InitImpostors();
  void InitColorRampMaterials();
  void InitWaterfall();
  void InitWaterSpecular();
  void InitWater();
  void InitWaterParticles();
  void UpdateWaterParticles();
  void InitGlass();
  void InitEnvSpecMaterials();
  void InitRails();
  void InitHalos();
  void InitClockObjects();
  void InitRotationObjects();
  void InitCarousel();
  void InitHelicopter();
  // The helicopters' object filter: their materials and ambient; always true.
  bool ApplyHelicopterMaterial(GeomObject* object);
  // Links "Sounds." + group + ".MinDist" and ".MaxDist" to the sounds' 3D distances.
  void LinkSoundDistances(const std::string& group, std::vector<SoundObject*>* sounds);
  void InitLeaves();
  // The wave keys of one leaves object under "Leaves." + group.
  void BindLeavesTuning(Scene* scene, Leaves* leaves, const std::string& group);
  void InitParticleLights();
  // The sun's flares, when the scene holds "Dummy_sun01".
  void InitLensFlares();
  void InitBumpInformation();

  // The sky box behind everything, without far clipping; the moon glow last.
  void RenderSkybox();
  void RenderMoonGlow();
  // The waterfall's refraction and depth targets, then its own objects.
  void RenderWaterTextures();
  void RenderWaterfallObjects();
  // Both depth-shadow systems' passes, the landscape's first.
  void RenderDepthShadows();

  // Material set-ups' helpers: the colour-ramp keys of a set of materials,
  // and an effect variable of every material of a group.
  void BindColorRampTuning(const std::set<Material*>& materials);
  void SetEffectVariable(const std::string& variable, const std::string& group, float value);

  // Distances of the town's sounds and the listener's roll-off from the
  // tuning tree.
  void ApplySoundSettings();
  // The parked cars' visible counts from the tuning links.
  void UpdateBusStaticLimits(float min, float max);
  void UpdateFiretruckLimits(float min, float max);
  void UpdatePoliceLimits(float min, float max);
  // The clones' body and glass parts become receivers of the units' shadows, the bodies casters of both.
  void AddCarDepthShadows();
  // A stuck car's horn: at most once per "Sounds.CarBeep.MinBeepDuration".
  void UpdateCarBeeps(size_t carIndex, SoundObject* engineSound);
  // The clock's chimes, struck from the frame while sound is on.
  void UpdateClockChimes();
  // Opens and closes every door group for what its trigger sees.
  void UpdateDoors();
  // Turns the rotation objects and lifts the carousel's horses by the scene
  // time t and the frame time dt.
  void UpdateRotationObjects(double t, float dt);
  void UpdateCarousel(float dt);
  // One family of sliding doors for a people controller's units: name
  // pattern + "_%02lu" numbered from 1 until name + "_01" is missing.
  template <class Unit>
  void AddUnitDoors(const char* pattern, const std::vector<Unit*>* units) {
    for (unsigned long n = 1;; ++n) {
      const std::string name = FormatString(pattern, n);
      if (!m_pMainScene->GetGeomObject(name + "_01")) break;
      auto doors = std::make_unique<AutomaticDoorsForUnits<Unit>>(m_pMainScene, name + "_[0-9]+", units);
      doors->InitAnimationCallbacks();
      doors->BindTuning(&m_Tuning, "AutomaticDoors." + name);
      m_Doors.push_back(std::move(doors));
    }
  }

  // People: dresses one person (view dummy's head modifier with the targets
  // in group 1, shadows; main walkers also under the shadow volumes).
  void DressUnit(CUnit* unit, bool mainWalker, const std::vector<GeomObject*>* targets);
  void DressUnits(UnitController* controller, bool mainWalker, const std::vector<GeomObject*>* targets);
  // Links prefix + "r", "g", "b" to the controller's ambient colour.
  void LinkPeopleAmbient(const std::string& prefix, UnitController* controller);
  // Frame: every population's step; the scripts' camera-change handlers.
  void UpdatePeople();
  void OnPeopleCameraChanged();
  // Closing work: the "DiffuseSkin" materials of the walkers, not the skaters.
  void BindPeopleSkinTuning();
  // Deletes the people before the scene: crossings stop listening first.
  void ReleasePeople();

  // Links the clip planes of the director's cameras (once) and lets the
  // director read its "CameraSelector." keys.
  void BindControlledCameraPlanes();

  // Binds the tuning of every "DiffuseSkin" material of a unit's skinned
  // object under "Units.Material.".
  void BindSkinMaterialTuning(GeomObject* skinned);

  // A turning object: base speed, speed-noise frequency and amplitude
  // (radians per second).
  struct RotationObject {
    Object* object;
    float speed;
    float changeFrequency;
    float maxDelta;
  };
  // Horses that rise and fall together.
  struct CarouselGroup {
    std::vector<GeomObject*> horses;
    std::vector<D3DXVECTOR3> basePositions;
    double phase;  // radians, kept within a turn
    float speed;
    float amplitude;
  };

  // A clock hand and its local matrix as loaded.
  struct ClockHand {
    D3DXMATRIX rest;
    Object* node;
  };

  // Members, constructed in this order and destroyed in the reverse one.
  PellaborCameraControl m_Director;
  bool m_bCameraPlanesLinked = false;
  std::unique_ptr<Scene> m_pSkyboxScene;
  RenderQueue m_SkyboxQueue;
  std::map<Camera*, std::pair<float, float>> cameraFovs;  // start and end field of view
  bool m_bLowShaders = false;                              // pixel shaders below 1.4
  std::map<std::string, SoundObject*> m_ClockSounds;
  SoundObject* m_pAmbientSound = nullptr;
  SoundObject* m_pBigWaterfallSound = nullptr;
  SoundObject* m_pSmallWaterfallSound = nullptr;
  SoundObject* m_pRiverSound = nullptr;
  SoundObject* m_pClockGearsSound = nullptr;
  std::vector<SoundObject*> m_SeashoreSounds;
  GeomObject* m_pSunBillboard = nullptr;
  D3DXMATRIX m_SunBaseMatrix;
  bool m_bShowPeople = true;
  // The populations (owned by m_People, deleted with the scene objects).
  UnitController* m_pMainPeople = nullptr;
  std::vector<UnitController*> m_EnclosedPeople;
  UnitController* m_pSkaters = nullptr;
  std::vector<std::unique_ptr<UnitController>> m_People;
  std::vector<std::unique_ptr<CameraAwareTargetedHeadRotationModifier>> m_HeadModifiers;
  bool m_bSnowfall = true;
  bool m_bSnowMaterials = true;
  // The snowfall, deleted with its update thread joined, and its textures
  // (particle, colours 01 to 03).
  struct SnowfallDeleter {
    void operator()(CSnowfallParticleRenderer* renderer) const;
  };
  std::unique_ptr<CSnowfallParticleRenderer, SnowfallDeleter> m_pSnowfall;
  ComHolder<IDirect3DTexture9> m_SnowTextures[4];
  TuningControl m_ColorRampTuning;
  CarSystem m_CarSystem;
  RenderQueue m_CarRenderQueue;
  std::set<Material*> m_CarGlassMaterials;
  std::vector<GeomObject*> m_RoadObjects;
  CRandomSelector<SoundObject*> m_HornSounds;
  std::map<size_t, int64_t> m_LastHornTimes;  // ticks of 100 ns
  bool m_bWaterParticles = true;
  std::vector<std::shared_ptr<CWaterParticleSystem>> m_WaterParticleSystems;
  ComHolder<IDirect3DTexture9> m_pWaterParticleTexture;
  ComHolder<IDirect3DTexture9> m_pBumpTexture;
  ComHolder<IDirect3DCubeTexture9> m_pGlassEnvironment;
  ComHolder<IDirect3DCubeTexture9> m_pWaterfallEnvironment;
  GeomObject* m_pWaterSpecular = nullptr;
  RenderQueue m_HaloQueue;
  CHaloFader m_HaloFader;
  std::unique_ptr<CHaloRenderer> m_pHaloRenderer;
  std::unique_ptr<CParticleLightsSystem> m_pGarlandLights;
  std::unique_ptr<LensFlaresSystem> m_pLensFlares;
  RenderQueue m_GlassQueue;
  std::vector<ClockHand> m_HourHands;
  std::vector<ClockHand> m_MinuteHands;
  bool m_bDepthShadows = true;
  ObjectGrouping m_ObjectGrouping;
  bool m_bGenerateGarlands = false;
  RenderQueue m_TrainQueue;
  bool m_bLeaves = true;
  bool m_bWaterfallReapplyPending = false;
  std::map<std::string, std::set<Material*>> m_MaterialGroups;
  GeomObject* m_pRails = nullptr;
  std::unique_ptr<CRenderToTexture> m_pWaterfallColor;
  std::unique_ptr<CRenderToTexture> m_pWaterfallDepth;
  std::vector<GeomObject*> m_WaterfallRefraction;
  std::vector<Material*> m_WaterfallMaterials;
  std::vector<Material*> m_FoamMaterials;
  std::vector<GeomObject*> m_WaterfallObjects;
  std::vector<GeomObject*> m_FoamObjects;
  std::shared_ptr<CObjectList> m_pUnderwaterHigh;
  FogController m_FogController;
  CShadowVolumeController m_CarShadowVolumes{false};
  CShadowVolumeController m_TrainShadowVolumes{true};
  CShadowVolumeController m_UnitShadowVolumes{false};
  CProjectionDepthShadows m_UnitDepthShadows;
  CProjectionDepthShadows m_LandscapeDepthShadows;
  // The river's surface and the lists of what it mirrors and shows under it.
  ShallowWater m_Water;
  bool m_bHighQualityWater = true;
  GeomObject* m_pWaterCubemap = nullptr;
  std::shared_ptr<CObjectList> m_pUnderwaterList;
  std::shared_ptr<CObjectList> m_pAbovewaterList;
  std::unique_ptr<Material> m_pWaterfallDepthMaterial;
  D3DXVECTOR3 m_WaterfallProjectionScale = D3DXVECTOR3(0.9f, 0.85f, 1.0f);
  bool m_bWaterfallTexturesSeen = false;
  IDirect3DTexture9* m_pSeenWaterfallColor = nullptr;
  IDirect3DTexture9* m_pSeenWaterfallDepth = nullptr;
  std::vector<RotationObject> m_RotationObjects;
  // Impostors of the main frame and the reflection, and those of the reflection only.
  ImpostorList m_Impostors;
  ImpostorList m_ReflectedImpostors;
  std::unique_ptr<LeavesRenderer> m_pLeaves;
  typedef std::pair<std::string, std::vector<GeomObject*>> LeavesGroup;
  std::vector<LeavesGroup> m_LeavesGroups;
  std::unique_ptr<FarObject> m_pReflectionSky;
  CarouselGroup m_CarouselGroups[2] = {};
  std::vector<std::unique_ptr<AutomaticDoors>> m_Doors;
  CRandomVisibleGroup m_Helicopters;
  std::vector<std::shared_ptr<CVehicleGroup>> m_VehicleGroups;
  std::vector<SoundObject*> m_LinerSounds;  // one, shared by the liners
  std::vector<SoundObject*> m_BoatSounds;
  std::vector<SoundObject*> m_PlaneSounds;
  std::shared_ptr<CTrain> m_pTrain;
  std::vector<SoundObject*> m_TrainSounds;  // steam, wheels, idle
  std::vector<SoundObject*> m_TrainHorns;
  std::unique_ptr<CMovingParticleLightsSystem> m_pTrainLights;
  std::shared_ptr<CTrackingCamera> m_pTrackingCamera;

  // Values the frame reads once, on its first frame.
  bool m_bFrameValuesRead = false;
  float m_fLodBias = 0.0f;
  float m_Ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  int m_nFogMode = 0;
  float m_fFogDensity = 0.0f;
  float m_fFogStart = 0.0f;
  float m_fFogEnd = 0.0f;
  bool m_bStaticsIntervalRead = false;
  int m_nStaticsInterval = 0;
  Camera* m_pLastCamera = nullptr;
  bool m_bMusicStartPending = true;
  bool m_bSoundLoopsStarted = false;

 private:
  void ApplyRenderStateLists();
  void LoadColorRamps();
  void FinishLoading();
};

// The clock tower's chime state, kept for the whole run.
struct ClockChimeState {
  bool started = false;       // the first call sets the previous time
  long long previous = 0;     // seconds, as GetTimeVirtual counts them
  bool hourPending = false;
  int strikes = 0;            // strikes done, "Hour" included
  int due = 0;                // strikes of the hour, 1 to 12
};
extern ClockChimeState g_ClockChimes;

// Sets a material's "ColorRamp" effect variable to (min, max, 1, 1).
void ApplyColorRamp(Material* material, float min, float max);

// The cube as the material's Environment map (its reference counted), the
// map then present.
void GiveEnvironmentCube(Material* material, IDirect3DCubeTexture9* cube);

// Sets the effect-name template and runs the material's rebuild at once.
void RebuildWithTemplate(Material* material, const std::string& nameTemplate);

// The director's speed factor from the user's "CameraSpeed" setting.
float CameraSpeedFactor(Node& settings);

// The people controller whose walk surface was the named file, or null.
UnitController* FindUnitController(const std::vector<UnitController*>& controllers, const std::string& surfaceFileName);

// The groups of a leaves list: "[name]" lines open a group, other lines are
// expressions whose matching geometry objects join the current one.
std::vector<Calvorda::LeavesGroup> ReadLeavesGroups(Scene* scene, const char* listName);

// The program entry's body: builds the scene object, creates and runs it.
int RunApplication(HINSTANCE hInstance, const std::string& commandLine);
