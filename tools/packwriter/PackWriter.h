// Builds scene packs in code: images, materials with texture maps, nodes
// with matrix frames, geometry objects with meshes, lights, cameras and the
// environment; fixture copies and small image encoders for tests.
#pragma once

#include <d3dx9.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Scene.pb.h"

namespace PackWriter {

struct Rgba {
  float r, g, b, a;
};

// A key: time in milliseconds and a matrix.
using MatrixKey = std::pair<int, D3DXMATRIX>;

void SetColour(ScenePack::Color* out, const Rgba& colour);
void SetMatrix(ScenePack::Matrix* out, const D3DXMATRIX& m);
// Name, parent and keys; the key range runs from 0 to the last key's time.
void SetObject(ScenePack::ObjectProperties* out, const std::string& name, const std::string& parent,
               const std::vector<MatrixKey>& keys);

ScenePack::TextureImage* AddImage(ScenePack::Scene& scene, const std::string& name, const std::string& bytes);
ScenePack::Material* AddMaterial(ScenePack::Scene& scene, const std::string& name, const Rgba& diffuse,
                                 bool twoSided = false, int alphaRef = -1);
ScenePack::TextureMap* AddTextureMap(ScenePack::Material* material, const std::string& typeName,
                                     const std::vector<std::string>& images, int texCoordChannel = 0,
                                     int addressModes = 0, int width = 0, int height = 0);
// A plain node: a geometry object without mesh frames.
ScenePack::GeomObject* AddNode(ScenePack::Scene& scene, const std::string& name, const std::string& parent,
                               const std::vector<MatrixKey>& keys = {});
// A mesh in a mesh frame at `timeMs` (made when missing): `vertexCount`
// zeroed vertices of the format's stride, the 16-bit indices, and bones.
ScenePack::Mesh* AddMesh(ScenePack::GeomObject* object, int timeMs, const std::string& material, DWORD vertexFormat,
                         int vertexCount, const std::vector<WORD>& indices,
                         const std::vector<std::string>& bones = {});
ScenePack::Light* AddLight(ScenePack::Scene& scene, const std::string& name, ScenePack::Light::Type type,
                           const Rgba& diffuse, float range = 0.0f);
// A perspective camera of the vertical field of view (radians), or an
// orthographic one when fov is 0.
ScenePack::Camera* AddCamera(ScenePack::Scene& scene, const std::string& name, float fov, float aspect,
                             float nearPlane, float farPlane);
void SetEnvironment(ScenePack::Scene& scene, const Rgba& ambient, const std::vector<std::string>& excluded = {});

// The standard wire format: fields in number order, repeated floats unpacked.
std::string Write(const ScenePack::Scene& scene);

// A matrix written in the packed form.
std::string WritePackedMatrix(const ScenePack::Matrix& matrix);
// The first `bytes` bytes of a pack.
std::string CutAt(const std::string& pack, size_t bytes);

// Uncompressed 32-bit TGA, every pixel `argb`.
std::string Tga(unsigned width, unsigned height, DWORD argb);
// A DDS file of `levels` zeroed DXT levels ("DXT1" to "DXT5").
std::string DdsDxt(const char* fourCC, unsigned width, unsigned height, unsigned levels);

}  // namespace PackWriter
