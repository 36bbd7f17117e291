// A scene pack under construction: images added once by name, materials,
// geometry objects from mesh builders, dummies and animated nodes.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MeshBuilder.h"
#include "PackWriter.h"
#include "TextureGen.h"

namespace TownGen {

using PackWriter::MatrixKey;
using PackWriter::Rgba;

// Milliseconds of an animation frame (30 frames a second).
inline int FrameMs(int frame) { return static_cast<int>(frame * 1000.0 / 30.0 + 0.5); }

class PackBuilder {
 public:
  ScenePack::Scene& Pack() { return m_Pack; }
  const ScenePack::Scene& Pack() const { return m_Pack; }

  // The image once under its name (TGA, or DDS for names ending ".dds").
  void Image(const std::string& name, const TextureGen::Image& image);
  bool HasImage(const std::string& name) const { return m_Images.count(name) != 0; }

  // A material with a Diffuse map (when `texture` is given) and an emissive
  // colour; returns the existing one when the name is taken.
  ScenePack::Material* Material(const std::string& name, const Rgba& diffuse, const std::string& texture = "",
                                const Rgba& emissive = {0, 0, 0, 1}, bool twoSided = false);
  ScenePack::Material* FindMaterial(const std::string& name);

  // A geometry object with one mesh (or none when the builder is empty).
  ScenePack::GeomObject* Geometry(const std::string& name, const MeshBuilder& mesh, const std::string& material,
                                  const std::string& parent = "", const std::vector<MatrixKey>& keys = {},
                                  DWORD format = kPlainFormat);
  // A node without meshes at a place or with keys.
  ScenePack::GeomObject* Dummy(const std::string& name, const D3DXVECTOR3& at, const std::string& parent = "");
  ScenePack::GeomObject* Node(const std::string& name, const std::string& parent, const std::vector<MatrixKey>& keys);
  ScenePack::GeomObject* Find(const std::string& name);

  // Every object name of the pack (geometry, lights, cameras).
  std::set<std::string> ObjectNames() const;

 private:
  ScenePack::Scene m_Pack;
  std::set<std::string> m_Images;
  std::map<std::string, ScenePack::GeomObject*> m_Objects;
};

// Keys of a turn about local z through `frames` frames from `from` to `to`
// radians at `at`, a key every `step` frames.
std::vector<MatrixKey> TurnKeys(const D3DXMATRIX& at, float from, float to, int frames, int step = 5,
                                int axis = 2);
std::vector<MatrixKey> StillKey(const D3DXMATRIX& at);
// The 40 keys of a door, a leaf or a barrier: frames 0 to 19 open it
// (`pose` from 0 to 1), frames 19 to 39 close it again.
std::vector<MatrixKey> OpenCloseKeys(const std::function<D3DXMATRIX(float open)>& pose);
// A world matrix of a camera at `eye` looking at `target` (z up); the
// camera looks along its local -z.
D3DXMATRIX CameraMatrix(const D3DXVECTOR3& eye, const D3DXVECTOR3& target);

}  // namespace TownGen
