// The steam train: a locomotive, a tender and passenger carriages running
// along a circular arc, alternately in one direction and the other, with a
// stop at the station, horns and speed-driven sounds.
#pragma once

#include <d3dx9.h>
#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ComHolder.h"
#include "Noise.h"
#include "ParticleSystem.h"
#include "RandomSelector.h"
#include "Timer.h"

class GeomObject;
class Object;
class Scene;
class SoundObject;
class TuningControl;

// A looping train sound's playback rate: its recorded rate x speed x factor,
// within the device's secondary-buffer range.
DWORD TrainSoundFrequency(DWORD base, float v, float factor);

// Each of the 30 options (1 - t) x inside + t x outside.
TParticleOptions BlendParticleOptions(float t, const TParticleOptions& inside, const TParticleOptions& outside);

// Where a distance d lies between the inner and the outer smoke radius, 0 to
// 1; equal radii switch hard at that distance.
float SmokeBlendFactor(float d, float inner, float outer);

// The geometry object of that exact name in root's subtree, or null.
GeomObject* FindChildObject(GeomObject* root, const std::string& name);

class CTrain {
 public:
  enum State { Running = 0, Braking = 1, Stopped = 2, Waiting = 3 };

  struct ArcPath {
    D3DXVECTOR3 centre = D3DXVECTOR3(-165.225f, 88.4183f, 12.5401f);
    float radius = 140.035f;
    float startAngle = 4.18879f;
    float endAngle = 6.80678f;
  };
  // A placement on the arc; direction is the direction of travel (length R).
  struct TArcPoint {
    D3DXVECTOR3 position = D3DXVECTOR3(0, 0, 0);
    D3DXVECTOR3 direction = D3DXVECTOR3(0, 0, 0);
    bool finished = false;
  };

  // One car, built from its dummy object.
  class Unit {
   public:
    Unit(const std::string& unitTuningName, GeomObject* unitDummy);
    virtual void UpdateTransform();
    virtual ~Unit() = default;
    virtual void BindTuning(TuningControl* tuning, const std::string& prefix);
    virtual void UpdateWheels(float speed);

    void ApplyAngle();
    void SetPathPoint(const TArcPoint& p);
    // Every geometry object with meshes of the dummy's subtree, parents
    // first, without the subtrees of the other cars' dummies.
    void GetObjects(std::vector<GeomObject*>& objects, const std::set<Object*>& otherUnits);

    std::string tuningName;
    std::string baseName;
    std::string suffix;
    GeomObject* dummy;
    GeomObject* backDummy = nullptr;
    std::vector<GeomObject*> animatedParts;
    GeomObject* truck1 = nullptr;
    GeomObject* truck2 = nullptr;
    D3DXMATRIX truckRest1;
    D3DXMATRIX truckRest2;
    float angle = 0.0f;
    float truckAngle = 0.0f;
    float wheelDiameter = 0.0f;
    bool reversed = false;
    TArcPoint lastArcPoint;

   protected:
    // Sets the animation speed of a part for a wheel of that diameter.
    static void DriveAnimation(GeomObject* part, float speed, float diameter);
  };

  class Locomotive : public Unit {
   public:
    explicit Locomotive(GeomObject* unitDummy);
    void BindTuning(TuningControl* tuning, const std::string& prefix) override;
    void UpdateWheels(float speed) override;

    float bigWheelDiameter = 0.0f;
    std::set<GeomObject*> smallWheels;
    std::set<GeomObject*> smokeDummies;
  };

  class Tender : public Unit {
   public:
    explicit Tender(GeomObject* unitDummy) : Unit("Tender", unitDummy) {}
  };

  class Carriage : public Unit {
   public:
    explicit Carriage(GeomObject* unitDummy);
    // Takes the sway off the body's modifier list.
    ~Carriage() override;
    void BindTuning(TuningControl* tuning, const std::string& prefix) override;
    void UpdateWheels(float speed) override;

    GeomObject* body = nullptr;
    CNoiseRotation sway;
    D3DXVECTOR3 swayStrength = D3DXVECTOR3(0, 0, 0);
    D3DXVECTOR3 swayFrequency = D3DXVECTOR3(0, 0, 0);
    float lastSpeed = 0.0f;

   private:
    void ApplySwayStrength();
    void ApplySwayFrequency();
  };

  // The smoke of one chimney dummy: its system and the options that hold
  // near the smoke centre and away from it.
  struct SmokeEntry {
    std::shared_ptr<CSmokeParticleSystem> system;
    TParticleOptions inside;
    TParticleOptions outside;
  };

  CTrain(GeomObject* locomotiveDummy, GeomObject* tenderDummy, std::vector<GeomObject*> carriageModels, Scene* scene,
         bool clone);
  ~CTrain();
  CTrain(const CTrain&) = delete;
  CTrain& operator=(const CTrain&) = delete;

  void BindTuning(TuningControl* tuning, const std::string& prefix);
  void BindPathTuning(TuningControl* tuning, const std::string& prefix);
  std::vector<GeomObject*> GetObjects();
  TArcPoint ArcPoint(float d, bool reverse) const;
  void AddCarriage(GeomObject* model);
  GeomObject* CloneCarriage(Scene* scene);

  // One frame of the run.
  void Update();
  void StartRun();
  void UpdateSounds();
  // A horn from the chooser, when there is one.
  void SoundHorn();
  // A smoke system for each chimney dummy, last name first.
  void InitSmoke();
  void BindSmokeTuning(TuningControl* tuning, const std::string& prefix);
  // Blends, steps and draws every smoke system with this camera.
  void RenderSmoke(Object* camera);

  float ArcLength() const;
  float StopDistance() const;
  float BrakingDistance(float v) const;
  // current speed / maximum speed; 0 for a maximum below FLT_EPSILON.
  float SpeedRatio() const;

  int state = Waiting;
  ArcPath path;
  bool drawPath = false;
  std::shared_ptr<Locomotive> locomotive;
  std::shared_ptr<Tender> tender;
  std::vector<std::shared_ptr<Carriage>> carriages;
  GeomObject* locomotiveDummy;
  GeomObject* tenderDummy;
  std::vector<GeomObject*> carriageModels;
  CLocalTimer runClock;
  float distance = 0.0f;
  float maxSpeed = 5.0f;
  float currentSpeed = 0.0f;
  float acceleration = 0.1f;
  float deceleration = 0.1f;
  bool reversed = false;
  bool firstRun = true;
  bool overridePosition = false;
  float relativePosition = 0.5f;
  float carriagesLength = 0.0f;
  float headLength = 0.0f;
  float stopPosition = 0.0f;
  bool stopPending = true;
  float stopDuration = 10.0f;
  float interval = 60.0f;
  int cloneCounter = 0;
  SoundObject* steamSound = nullptr;
  SoundObject* wheelsSound = nullptr;
  SoundObject* idleSound = nullptr;
  CRandomSelector<SoundObject*> horns;
  float steamSoundSpeed = 0.2f;
  float wheelsSoundSpeed = 0.3f;
  float signalDistance = 50.0f;
  float hornToStartInterval = 1.0f;
  bool hornPending = false;
  ComHolder<IDirect3DTexture9> smokeTexture;
  std::vector<SmokeEntry> smokeSystems;
  D3DXVECTOR3 smokeCentre = D3DXVECTOR3(0, 0, 0);
  float smokeInnerRadius = 0.0f;
  float smokeOuterRadius = 0.0f;
  // Stored only.
  bool drawSmokeInnerArea = false;

 private:
  void Couple(Unit& unit, Unit& predecessor);
  std::vector<Unit*> Units();
};
