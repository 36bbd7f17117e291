// Garland bulbs: a group of lights drawn as camera-facing additive sprites in
// one indexed call, and the system that makes the groups of one named set
// from the garland light file (or writes that file from a scene pack).
#pragma once

#include "BufferManager.h"
#include "ComHolder.h"
#include "GarlandFile.h"

#include <Engine/EffectManager.h>

#include <d3d9.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Material;
class Object;
class TuningControl;

// One corner of a light's quad (FVF position, normal, one 2-D coordinate).
struct ParticleLightVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};
static_assert(sizeof(ParticleLightVertex) == 32, "particle light vertex");

class CParticleLights : public EffectUpdateObserver {
 public:
  CParticleLights();
  ~CParticleLights() override;

  void BindTuning(TuningControl* tuning, const std::string& prefix, bool noiseAllowed);
  void Render();
  void OnEffectUpdated(const EffectPtr& effect) override;
  // Jitters every source light by fresh random offsets.
  void BuildVertices();
  // The group's texture becomes the only image of its Diffuse map; the group
  // keeps a reference.
  void SetTexture(IDirect3DTexture9* texture);

  Object* m_pCarrier = nullptr;
  std::vector<ParticleLight> m_Lights;
  bool m_bBuilt = false;
  std::vector<ParticleLight> m_Jittered;
  std::shared_ptr<CManagedVertexBuffer> m_pVertices;
  std::shared_ptr<CManagedIndexBuffer> m_pIndices;
  int m_nAllocated = 0;
  bool m_bBuffersDirty = true;
  std::unique_ptr<Material> m_pMaterial;
  TuningControl* m_pTuning = nullptr;
  std::string m_Prefix;
  bool m_bRebind = false;
  float m_fNormalRange = 0;
  float m_fSidewaysRange = 0;
  float m_fHeightShift = 0;
  ComHolder<IDirect3DTexture9> m_pTexture;

 private:
  // Writes the indices and vertices; false when a range gave no memory.
  bool FillBuffers();
  bool m_bMissingEffectLogged = false;
};

// The texture of that name through the storage, or "Led01.png".
IDirect3DTexture9* LoadParticleLightTexture(const std::string& name);

// The random draw of the jitter: rand() mapped to [-1, 1].
float ParticleLightRandom(int r);

class CParticleLightsSystem {
 public:
  virtual ~CParticleLightsSystem() = default;
  // Load mode reads name + ".bin" through the main storage; generate mode
  // reads the instance markers of the pack name + ".SSS" and writes
  // name + ".bin" beside the program. Every group is then bound under
  // name + "." + group.
  virtual void Init(const std::string& name, TuningControl* tuning, bool generate, bool noiseAllowed);

  // Makes the groups from `groups` (a later group of a name replaces the
  // earlier) and binds their tuning.
  void AddGroups(const std::vector<ParticleLightGroup>& groups, const std::string& name, TuningControl* tuning,
                 bool noiseAllowed);

  std::unordered_map<std::string, std::shared_ptr<CParticleLights>> m_Groups;
};

// The groups of the instance markers "Instance<n>#<field>#<group>" of the
// scene pack `packName`, in byte order of their names; `lights` gets the
// number of lights.
std::vector<ParticleLightGroup> CollectParticleLightGroups(const std::string& packName, unsigned* lights);
