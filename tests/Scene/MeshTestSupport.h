// Pack meshes and geometry objects built in code, on the software device.
#pragma once

#include <BufferManager.h>
#include <Camera.h>
#include <GeomObject.h>
#include <Log.h>
#include <Mesh.h>
#include <NumericHelpers.h>
#include <Scene.h>
#include <Storage.h>
#include <TexMap.h>
#include <TextureMipLevels.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SceneTestSupport.h"

// Position, normal and one texture-coordinate pair (format 0x112, 32 bytes).
struct PlainVertex {
  D3DXVECTOR3 position;
  D3DXVECTOR3 normal;
  float u, v;
};
const DWORD kPlainFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// Position, three weights, four bone indices, normal and one texture-coordinate
// pair (format 0x111C, 48 bytes).
struct SkinnedVertex {
  D3DXVECTOR3 position;
  float weights[3];
  BYTE indices[4];
  D3DXVECTOR3 normal;
  float u, v;
};
static_assert(sizeof(SkinnedVertex) == 48, "pack vertex");
const DWORD kSkinnedFVF = 0x111C;

// Bone names and their indices in a mesh's bone list.
using BoneList = std::vector<std::pair<std::string, int>>;

inline std::string Bytes(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

// `count` vertices of any format, given as their bytes.
inline ScenePack::Mesh PackMesh(DWORD format, int count, const std::string& vertices,
                                const std::vector<uint16_t>& indices, const BoneList& bones = {},
                                const std::string& material = "Missing") {
  ScenePack::Mesh mesh;
  mesh.set_materialname(material);
  mesh.set_vertexformat(format);
  mesh.set_numvertices(count);
  mesh.set_vertices(vertices);
  mesh.set_numindices(static_cast<int>(indices.size()));
  mesh.set_indices(Bytes(indices.data(), indices.size() * 2));
  for (const auto& bone : bones) {
    ScenePack::Bone* record = mesh.add_bone();
    record->set_name(bone.first);
    record->set_index(bone.second);
  }
  return mesh;
}

inline ScenePack::Mesh PackMesh(const std::vector<PlainVertex>& vertices, const std::vector<uint16_t>& indices,
                                const std::string& material = "Missing") {
  return PackMesh(kPlainFVF, static_cast<int>(vertices.size()),
                  Bytes(vertices.data(), vertices.size() * sizeof(PlainVertex)), indices, {}, material);
}

// A rectangle of cols x rows unit quads in the plane z, from (x0, y0), two
// triangles a quad, facing -z.
inline ScenePack::Mesh GridMesh(int cols, int rows, float x0 = 0, float y0 = 0, float z = 0) {
  std::vector<PlainVertex> vertices;
  std::vector<uint16_t> indices;
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= cols; ++x)
      vertices.push_back({D3DXVECTOR3(x0 + x, y0 + y, z), D3DXVECTOR3(0, 0, -1), float(x), float(y)});
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const uint16_t a = static_cast<uint16_t>(y * (cols + 1) + x), b = a + 1, c = a + cols + 1, d = c + 1;
      for (uint16_t i : {a, c, b, b, c, d}) indices.push_back(i);
    }
  return PackMesh(vertices, indices);
}

// An axis-aligned box from lo to hi (12 triangles).
inline ScenePack::Mesh BoxMesh(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) {
  std::vector<PlainVertex> vertices;
  for (int i = 0; i < 8; ++i)
    vertices.push_back({D3DXVECTOR3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z),
                        D3DXVECTOR3(0, 0, -1), 0, 0});
  const std::vector<uint16_t> indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                         2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  return PackMesh(vertices, indices);
}

inline ScenePack::GeomObject GeomRecord(const std::string& name, const std::vector<ScenePack::Mesh>& meshes,
                                        int frames = 1) {
  ScenePack::GeomObject record;
  *record.mutable_object() = Record(name, {0});
  for (int f = 0; f < frames; ++f) {
    ScenePack::MeshFrame* frame = record.add_meshframe();
    frame->set_time(f * 1000);
    for (const ScenePack::Mesh& mesh : meshes) *frame->add_mesh() = mesh;
  }
  return record;
}

// A device of 64 x 64 pixels with fresh buffer pools, log and frame statistics.
class MeshDeviceTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    D3DPRESENT_PARAMETERS params = WindowedParameters(64);
    ASSERT_EQ(D3D_OK, device_->Reset(&params));
    D3DVIEWPORT9 viewport = {0, 0, 64, 64, 0.0f, 1.0f};
    device_->SetViewport(&viewport);
    DeviceStateManager::Instance()->ResetStateCache(device_);
    logStart_ = MainLog->GetText().size();
    g_nTrianglesDrawn = g_nDrawCalls = 0;
    Camera::ActiveCamera = nullptr;
  }
  void TearDown() override {
    objects_.clear();
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    Camera::ActiveCamera = nullptr;
    SoftwareDeviceTest::TearDown();
  }

  std::string NewLog() const { return MainLog->GetText().substr(logStart_); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // A geometry object kept until the test ends; meshes draw without a material.
  GeomObject* Make(const std::string& name, const std::vector<ScenePack::Mesh>& meshes, int frames = 1) {
    objects_.emplace_back(new GeomObject(GeomRecord(name, meshes, frames), nullptr));
    GeomObject* object = objects_.back().get();
    for (Mesh* mesh : object->m_Meshes) mesh->m_pMaterial = nullptr;
    return object;
  }

  // Views along +z from `eye` with a 90 degree square perspective, activated
  // by hand: transforms, frustum planes and the active camera.
  void LookAlongZ(Camera& camera, const D3DXVECTOR3& eye, const D3DXVECTOR3& at) {
    camera.m_World = Translation(eye.x, eye.y, eye.z);
    const D3DXVECTOR3 up(0, 1, 0);
    D3DXMatrixLookAtLH(&camera.m_View, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&camera.m_Projection, D3DX_PI / 2, 1.0f, 0.5f, 1000.0f);
    DeviceStateManager::Instance()->SetTransform(D3DTS_VIEW, &camera.m_View);
    DeviceStateManager::Instance()->SetTransform(D3DTS_PROJECTION, &camera.m_Projection);
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &camera.m_View, &camera.m_Projection);
    ExtractFrustumPlanes(Camera::FrustumPlanes, viewProjection);
    Camera::ActiveCamera = &camera;
  }

  size_t logStart_ = 0;
  std::vector<std::unique_ptr<GeomObject>> objects_;
};

// A scene on the mesh device; the global cameras are let go after it.
class SceneDeviceTest : public MeshDeviceTest {
 protected:
  void SetUp() override {
    MeshDeviceTest::SetUp();
    scene_.reset(new Scene(device_));
  }
  void TearDown() override {
    objects_.clear();
    scene_.reset();
    g_pEnvironmentCamera = g_pProjectionCamera = nullptr;
    MeshDeviceTest::TearDown();
  }

  std::unique_ptr<Scene> scene_;
};

// Packs read from a disk folder of the main storage, textures of one level.
class PackDataTest : public SceneDeviceTest {
 protected:
  void SetUp() override {
    SceneDeviceTest::SetUp();
    savedMipLevels_ = g_TextureMipLevels;
    g_TextureMipLevels = {1, 1, 1, 1};
    // The format checks keep the Direct3D object of the device they saw last,
    // which an earlier test's device may have had at this address.
    CheckTextureFormat(device_, D3DFMT_A8R8G8B8, true);
  }
  void TearDown() override {
    scene_.reset();
    g_TextureMipLevels = savedMipLevels_;
    Storage::GetMainStorage()->RemoveStorage(&data_);
    SceneDeviceTest::TearDown();
  }

  // Makes the Windows folder and puts it first in the main storage.
  void MountData(const std::string& folder) {
    CreateDirectoryA(folder.c_str(), nullptr);
    data_.SetRoot(folder.c_str());
    Storage::GetMainStorage()->AddStorage(&data_, true);
  }

  Storage::CDiskStorage data_;
  TextureMipLevels savedMipLevels_;
};
