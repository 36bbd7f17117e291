// Materials on a software device: the authored effects behind fixture effects held in memory,
// pack records and images made with the pack writer, and a scene for the texture cache.
#pragma once

#include <Engine/EffectManager.h>
#include <PackWriter.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../Effects/EffectTestSupport.h"
#include "Light.h"
#include "Material.h"
#include "Scene.h"
#include "Timer.h"

// The bits of a float, as render states hold them.
inline DWORD FloatBits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// An effect file: name, condition textures and the technique elements as written.
inline std::string FixtureEffect(const std::string& name, const std::vector<std::string>& textures,
                                 const std::string& techniques) {
  std::string text = "<Effect><Name>" + name + "</Name><Condition>";
  for (const std::string& texture : textures) text += "<Texture>" + texture + "</Texture>";
  return text + "</Condition>" + techniques + "</Effect>";
}

class MaterialTest : public EffectDeviceTest {
 protected:
  void SetUp() override {
    EffectDeviceTest::SetUp();
    GetGlobalTimer()->SetTime(0.0f);
    EffectManager::Destroy();
    storage.AddStorage(&fixtures, true);
    storage.AddStorage(Storage::GetMainStorage(), false);
    effects = EffectManager::Instance(&storage);
    scene.reset(new Scene(device));
    logStart = MainLog->GetText().size();
  }
  void TearDown() override {
    materials.clear();
    scene.reset();
    EffectManager::Destroy();
    storage.RemoveStorage(&fixtures);
    storage.RemoveStorage(Storage::GetMainStorage());
    ReleaseNormalizationCubeMap();
    EffectDeviceTest::TearDown();
  }

  // The log lines since SetUp without their time stamps.
  std::string NewLines() const {
    static const std::regex stamp("(^|\n)\\d\\d:\\d\\d:\\d\\d:\\d{4} - ");
    return std::regex_replace(NewLog(), stamp, "$1");
  }
  ScenePack::Material* AddMaterial(const std::string& name) {
    return PackWriter::AddMaterial(pack, name, {1, 1, 1, 1});
  }
  // A record whose maps, in order, all show the image "a.tga" (added once).
  ScenePack::Material* AddMaterial(const std::string& name, const std::vector<const char*>& maps) {
    const auto& images = pack.textureimage();
    auto isShared = [](const ScenePack::TextureImage& image) { return image.name() == "a.tga"; };
    if (std::none_of(images.begin(), images.end(), isShared)) AddImage("a.tga");
    ScenePack::Material* record = AddMaterial(name);
    for (const char* id : maps) PackWriter::AddTextureMap(record, id, {"a.tga"});
    return record;
  }
  // A 4 x 4 image of one colour in the pack.
  void AddImage(const std::string& name, DWORD argb = 0xFF808080) {
    PackWriter::AddImage(pack, name, PackWriter::Tga(4, 4, argb));
  }
  Material& Make(const ScenePack::Material& record) {
    images.clear();
    for (const ScenePack::TextureImage& image : pack.textureimage()) images[image.name()] = &image;
    materials.emplace_back(new Material(record, images, scene.get()));
    return *materials.back();
  }
  Material& Copy(const Material& source, const std::string& name) {
    materials.emplace_back(new Material(source, name));
    return *materials.back();
  }
  // Device lights: slot enabled flags and positions (x = slot number).
  void EnableLights(std::initializer_list<int> slots) {
    for (int slot : slots) {
      manager->m_Lights[slot].enabled = TRUE;
      manager->m_Lights[slot].light.Position = {static_cast<float>(slot), 0, 0};
      ++manager->m_nEnabledLights;
    }
  }

  MemoryStorage fixtures;
  Storage::CMetaStorage storage;
  EffectManager* effects = nullptr;
  std::unique_ptr<Scene> scene;
  ScenePack::Scene pack;
  PackImages images;
  std::vector<std::unique_ptr<Material>> materials;
};
