/*
 * Builds scene packs in memory and turns them into bytes, along with small texture files to put in
 * them. The Add functions append an element to the scene or to one of its parts and return a
 * pointer to it; the scene keeps ownership, and the caller can fill in more fields before Write
 * serialises the whole. Nodes, lights and cameras share one routine for name, parent and animation
 * keys. The remaining functions work on plain byte strings: a hand-encoded matrix, a shortened
 * pack, and TGA and DDS images.
 */
#include "PackWriter.h"

#include <algorithm>
#include <cstring>

namespace PackWriter {

namespace {

// Overwrites four bytes in the machine's own order, which is little-endian on Windows as DDS
// needs. The string must already reach to offset + 4.
void Put(std::string& b, size_t offset, DWORD value) { std::memcpy(&b[offset], &value, 4); }

}  // namespace

void SetColour(ScenePack::Color* out, const Rgba& colour) {
  out->set_r(colour.r);
  out->set_g(colour.g);
  out->set_b(colour.b);
  out->set_a(colour.a);
}

void SetMatrix(ScenePack::Matrix* out, const D3DXMATRIX& m) {
  // Cleared first, so setting a matrix twice replaces the 16 values instead of leaving 32.
  out->clear_values();
  // Walks the matrix as 16 consecutive floats from _11, row by row.
  for (int i = 0; i < 16; ++i) out->add_values((&m._11)[i]);
}

void SetObject(ScenePack::ObjectProperties* out, const std::string& name, const std::string& parent,
               const std::vector<MatrixKey>& keys) {
  out->set_name(name);
  if (!parent.empty()) out->set_parentname(parent);
  out->set_animtimestart(0);
  // The end time is that of the last key, so keys must come in rising time order: keys at 0 and
  // 500 give the range 0 to 500.
  out->set_animtimeend(keys.empty() ? 0 : keys.back().first);
  for (const MatrixKey& key : keys) {
    ScenePack::MatrixFrame* frame = out->add_matrixframe();
    frame->set_time(key.first);
    SetMatrix(frame->mutable_matrix(), key.second);
  }
  // Without keys the object still gets one frame, an identity at time 0, so each object written
  // here has at least one matrix.
  if (keys.empty()) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    ScenePack::MatrixFrame* frame = out->add_matrixframe();
    frame->set_time(0);
    SetMatrix(frame->mutable_matrix(), identity);
  }
}

ScenePack::TextureImage* AddImage(ScenePack::Scene& scene, const std::string& name, const std::string& bytes) {
  ScenePack::TextureImage* image = scene.add_textureimage();
  image->set_name(name);
  image->set_data(bytes);
  return image;
}

ScenePack::Material* AddMaterial(ScenePack::Scene& scene, const std::string& name, const Rgba& diffuse,
                                 bool twoSided, int alphaRef) {
  ScenePack::Material* material = scene.add_material();
  material->set_name(name);
  SetColour(material->mutable_diffuse(), diffuse);
  // Ambient repeats the diffuse colour, while specular and emissive stay black.
  SetColour(material->mutable_ambient(), diffuse);
  SetColour(material->mutable_specular(), {0, 0, 0, 1});
  SetColour(material->mutable_emissive(), {0, 0, 0, 1});
  material->set_power(0.0f);
  material->set_twosided(twoSided);
  // A negative value leaves the field unset, which is different from storing a reference of 0.
  if (alphaRef >= 0) material->set_alpharef(alphaRef);
  return material;
}

ScenePack::TextureMap* AddTextureMap(ScenePack::Material* material, const std::string& typeName,
                                     const std::vector<std::string>& images, int texCoordChannel, int addressModes,
                                     int width, int height) {
  ScenePack::TextureMap* map = material->add_texturemap();
  map->set_typename_(typeName);
  map->set_texcoordchannel(texCoordChannel);
  map->set_addressmodes(addressModes);
  map->set_width(width);
  map->set_height(height);
  for (const std::string& image : images) map->add_texture(image);
  return map;
}

ScenePack::GeomObject* AddNode(ScenePack::Scene& scene, const std::string& name, const std::string& parent,
                               const std::vector<MatrixKey>& keys) {
  ScenePack::GeomObject* object = scene.add_geomobject();
  SetObject(object->mutable_object(), name, parent, keys);
  return object;
}

ScenePack::Mesh* AddMesh(ScenePack::GeomObject* object, int timeMs, const std::string& material, DWORD vertexFormat,
                         int vertexCount, const std::vector<WORD>& indices, const std::vector<std::string>& bones) {
  ScenePack::MeshFrame* frame = nullptr;
  for (ScenePack::MeshFrame& existing : *object->mutable_meshframe())
    if (existing.time() == timeMs) frame = &existing;
  if (!frame) {
    frame = object->add_meshframe();
    frame->set_time(timeMs);
  }
  ScenePack::Mesh* mesh = frame->add_mesh();
  mesh->set_materialname(material);
  mesh->set_vertexformat(static_cast<int>(vertexFormat));
  mesh->set_numvertices(vertexCount);
  // Vertices start as zero bytes of the right total size, for example 24 x 32 = 768, to be filled
  // in by the caller through the returned mesh.
  mesh->set_vertices(std::string(static_cast<size_t>(vertexCount) * D3DXGetFVFVertexSize(vertexFormat), '\0'));
  mesh->set_numindices(static_cast<int>(indices.size()));
  mesh->set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(WORD)));
  for (size_t i = 0; i < bones.size(); ++i) {
    ScenePack::Bone* bone = mesh->add_bone();
    bone->set_name(bones[i]);
    // A bone's index is its position in the given list, so the order of the names matters.
    bone->set_index(static_cast<int>(i));
  }
  return mesh;
}

ScenePack::Light* AddLight(ScenePack::Scene& scene, const std::string& name, ScenePack::Light::Type type,
                           const Rgba& diffuse, float range) {
  ScenePack::Light* light = scene.add_light();
  SetObject(light->mutable_object(), name, std::string(), {});
  light->set_type(type);
  SetColour(light->mutable_diffuse(), diffuse);
  SetColour(light->mutable_specular(), diffuse);
  SetColour(light->mutable_ambient(), {0, 0, 0, 1});
  // A directional light has no position to measure from, so range and attenuation stay unset. For
  // the others, constant 1 with zero linear and quadratic terms means no fading with distance.
  if (type != ScenePack::Light::DIRECTIONAL) {
    light->set_range(range);
    light->set_attenconst(1.0f);
    light->set_attenlinear(0.0f);
    light->set_attenquad(0.0f);
  }
  return light;
}

ScenePack::Camera* AddCamera(ScenePack::Scene& scene, const std::string& name, float fov, float aspect,
                             float nearPlane, float farPlane) {
  ScenePack::Camera* camera = scene.add_camera();
  SetObject(camera->mutable_object(), name, std::string(), {});
  D3DXMATRIX projection;
  // A positive fov, in radians, gives a perspective view. Zero or less selects an orthographic
  // one, 2 units high and 2 * aspect wide.
  if (fov > 0.0f)
    D3DXMatrixPerspectiveFovLH(&projection, fov, aspect, nearPlane, farPlane);
  else
    D3DXMatrixOrthoLH(&projection, 2.0f * aspect, 2.0f, nearPlane, farPlane);
  SetMatrix(camera->mutable_projectionmatrix(), projection);
  return camera;
}

void SetEnvironment(ScenePack::Scene& scene, const Rgba& ambient, const std::vector<std::string>& excluded) {
  ScenePack::Environment* environment = scene.mutable_environment();
  SetColour(environment->mutable_ambient(), ambient);
  for (const std::string& name : excluded) environment->add_ambientexcludedobject(name);
}

// The partial form also writes a scene that lacks required fields, where the ordinary call would
// reject it.
std::string Write(const ScenePack::Scene& scene) { return scene.SerializePartialAsString(); }

std::string WritePackedMatrix(const ScenePack::Matrix& matrix) {
  std::string out;
  out.push_back(0x0A);  // field 1, length-delimited
  // The length is a varint, seven bits per byte with the lowest first and the high bit set while
  // more follow. 16 values are 64 bytes, stored as 0x40; 32 values are 128 bytes, stored as 0x80
  // 0x01.
  size_t length = static_cast<size_t>(matrix.values_size()) * 4;
  while (length >= 0x80) {
    out.push_back(static_cast<char>((length & 0x7F) | 0x80));
    length >>= 7;
  }
  out.push_back(static_cast<char>(length));
  for (float value : matrix.values()) out.append(reinterpret_cast<const char*>(&value), 4);
  return out;
}

// A cut at or past the end returns the pack whole.
std::string CutAt(const std::string& pack, size_t bytes) { return pack.substr(0, std::min(bytes, pack.size())); }

std::string Tga(unsigned width, unsigned height, DWORD argb) {
  // The fixed 18-byte header. Type 2 is uncompressed true colour, and the sizes are 16 bits, low
  // byte first, so neither side may exceed 65535.
  std::string out(18, '\0');
  out[2] = 2;
  out[12] = static_cast<char>(width & 0xFF);
  out[13] = static_cast<char>(width >> 8);
  out[14] = static_cast<char>(height & 0xFF);
  out[15] = static_cast<char>(height >> 8);
  out[16] = 32;
  out[17] = 0x28;  // top-left origin, 8 alpha bits
  // On a little-endian machine the value goes out as blue, green, red, alpha, the order TGA
  // stores: 0x80FF0000 becomes 00 00 FF 80.
  for (unsigned i = 0; i < width * height; ++i) out.append(reinterpret_cast<const char*>(&argb), 4);
  return out;
}

std::string DdsDxt(const char* fourCC, unsigned width, unsigned height, unsigned levels) {
  // Four bytes of magic and a 124-byte header; fields not set below stay zero.
  std::string out(128, '\0');
  std::memcpy(&out[0], "DDS ", 4);
  Put(out, 4, 124);
  Put(out, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);
  Put(out, 12, height);
  Put(out, 16, width);
  Put(out, 28, levels);
  // The pixel format block has its own size, 32, and a flag saying that the four-character code
  // after it names the format.
  Put(out, 76, 32);
  Put(out, 80, 0x4);
  std::memcpy(&out[84], fourCC, 4);
  Put(out, 108, 0x1000 | 0x400000 | 0x8);
  // Each 4 x 4 block takes 8 bytes in DXT1 and 16 in the other DXT formats.
  const unsigned block = std::strcmp(fourCC, "DXT1") == 0 ? 8 : 16;
  for (unsigned l = 0; l < levels; ++l) {
    // Sides halve per level but stop at 1, and part blocks round up to whole ones. An 8 x 4 DXT1
    // image with 4 levels needs 16 + 8 + 8 + 8 = 40 bytes.
    const unsigned w = std::max(1u, width >> l), h = std::max(1u, height >> l);
    out.append(static_cast<size_t>(std::max(1u, (w + 3) / 4)) * std::max(1u, (h + 3) / 4) * block, '\0');
  }
  return out;
}

}  // namespace PackWriter
