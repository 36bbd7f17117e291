/*
 * Fills one scene pack by name. Images are stored first, Material refuses a texture that was not
 * stored, and Geometry refuses a material that was not made, so callers must work in that order.
 * Dummy and Node end in Geometry with an empty mesh, which gives them the same check against
 * double names. The free functions below build the matrix keys and camera matrices that callers
 * pass in.
 */
#include "PackBuilder.h"

#include <stdexcept>

namespace TownGen {

void PackBuilder::Image(const std::string& name, const TextureGen::Image& image) {
  // The first image under a name wins; a later one with other pixels is dropped without an error.
  if (!m_Images.insert(name).second) return;
  const bool dds = name.size() > 4 && name.compare(name.size() - 4, 4, ".dds") == 0;
  PackWriter::AddImage(m_Pack, name, dds ? TextureGen::Dds(image) : TextureGen::Tga(image));
}

ScenePack::Material* PackBuilder::FindMaterial(const std::string& name) {
  for (ScenePack::Material& material : *m_Pack.mutable_material())
    if (material.name() == name) return &material;
  return nullptr;
}

ScenePack::Material* PackBuilder::Material(const std::string& name, const Rgba& diffuse, const std::string& texture,
                                           const Rgba& emissive, bool twoSided) {
  // An existing material comes back unchanged: the colours, texture and sidedness of this call are
  // ignored.
  if (ScenePack::Material* existing = FindMaterial(name)) return existing;
  if (!texture.empty() && !m_Images.count(texture)) throw std::runtime_error("no image " + texture + " for " + name);
  ScenePack::Material* material = PackWriter::AddMaterial(m_Pack, name, diffuse, twoSided);
  PackWriter::SetColour(material->mutable_emissive(), emissive);
  if (!texture.empty()) PackWriter::AddTextureMap(material, "Diffuse", {texture});
  return material;
}

ScenePack::GeomObject* PackBuilder::Geometry(const std::string& name, const MeshBuilder& mesh,
                                             const std::string& material, const std::string& parent,
                                             const std::vector<MatrixKey>& keys, DWORD format) {
  if (m_Objects.count(name)) throw std::runtime_error("object " + name + " twice");
  // Checked before the node is added, so a refused mesh leaves no half-made object in the pack.
  if (mesh.VertexCount() > 65535) throw std::runtime_error("object " + name + " beyond 16-bit indices");
  if (!material.empty() && !FindMaterial(material)) throw std::runtime_error("no material " + material);
  ScenePack::GeomObject* object = PackWriter::AddNode(m_Pack, name, parent, keys);
  if (!mesh.Empty()) mesh.Write(object, material, format);
  // The map keeps raw pointers into the pack. They hold because a protobuf repeated message field
  // does not move its elements when it grows.
  m_Objects[name] = object;
  return object;
}

ScenePack::GeomObject* PackBuilder::Dummy(const std::string& name, const D3DXVECTOR3& at, const std::string& parent) {
  return Node(name, parent, StillKey(Translation(at.x, at.y, at.z)));
}

ScenePack::GeomObject* PackBuilder::Node(const std::string& name, const std::string& parent,
                                         const std::vector<MatrixKey>& keys) {
  return Geometry(name, MeshBuilder(), "", parent, keys);
}

ScenePack::GeomObject* PackBuilder::Find(const std::string& name) {
  auto it = m_Objects.find(name);
  return it == m_Objects.end() ? nullptr : it->second;
}

std::set<std::string> PackBuilder::ObjectNames() const {
  std::set<std::string> names;
  for (const ScenePack::GeomObject& g : m_Pack.geomobject()) names.insert(g.object().name());
  for (const ScenePack::Light& l : m_Pack.light()) names.insert(l.object().name());
  for (const ScenePack::Camera& c : m_Pack.camera()) names.insert(c.object().name());
  return names;
}

std::vector<MatrixKey> TurnKeys(const D3DXMATRIX& at, float from, float to, int frames, int step, int axis) {
  std::vector<MatrixKey> keys;
  for (int f = 0; f <= frames; f += step) {
    const float angle = from + (to - from) * f / frames;
    D3DXMATRIX turn;
    if (axis == 0)
      D3DXMatrixRotationX(&turn, angle);
    else if (axis == 1)
      D3DXMatrixRotationY(&turn, angle);
    else
      D3DXMatrixRotationZ(&turn, angle);
    keys.emplace_back(FrameMs(f), turn * at);
    // Makes the last key land on `frames` when the step does not divide it. With 12 frames and
    // step 5 the keys are 0, 5, 10; then f becomes 7 and the loop's step brings it to 12.
    if (f < frames && f + step > frames) f = frames - step;
  }
  return keys;
}

std::vector<MatrixKey> StillKey(const D3DXMATRIX& at) { return {{0, at}}; }

std::vector<MatrixKey> OpenCloseKeys(const std::function<D3DXMATRIX(float open)>& pose) {
  std::vector<MatrixKey> keys;
  // Frame 19 gives 19/19 = 1, frame 20 gives 19/20 = 0.95 and frame 39 gives 0, so the pose peaks
  // once.
  for (int f = 0; f <= 39; ++f) keys.emplace_back(FrameMs(f), pose(f <= 19 ? f / 19.0f : (39 - f) / 20.0f));
  return keys;
}

D3DXMATRIX CameraMatrix(const D3DXVECTOR3& eye, const D3DXVECTOR3& target) {
  D3DXVECTOR3 forward = target - eye, up(0, 0, 1), right, trueUp;
  D3DXVec3Normalize(&forward, &forward);
  // Needs a view that is not straight up or down; there the cross product is zero and right has no
  // direction.
  D3DXVec3Cross(&right, &up, &forward);
  D3DXVec3Normalize(&right, &right);
  D3DXVec3Cross(&trueUp, &forward, &right);
  return D3DXMATRIX(right.x, right.y, right.z, 0, trueUp.x, trueUp.y, trueUp.z, 0, -forward.x, -forward.y,
                    -forward.z, 0, eye.x, eye.y, eye.z, 1);
}

}  // namespace TownGen
