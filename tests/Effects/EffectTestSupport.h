// Shared pieces of the effect tests: a software device and a storage in memory.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>

#include <cstring>
#include <strings.h>
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <platform/d3d9_testing.h>

#include <Engine/EffectManager.h>

#include "DeviceStateManager.h"
#include "Log.h"
#include "Storage.h"

// The device-state manager on a fresh software device.
class EffectDeviceTest : public ::testing::Test {
 protected:
  // The state manager is a singleton, so it is destroyed first to discard what an earlier test
  // cached, then tied to the new device. The log is shared by the tests as well; its present
  // length is noted so that NewLog returns only later text.
  void SetUp() override {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_EQ(D3D_OK, Platform::D3D9Testing::CreateWindowedDevice(d3d, 8, 8, &device));
    DeviceStateManager::Destroy();
    manager = DeviceStateManager::Instance();
    manager->ResetStateCache(device);
    logStart = MainLog->GetText().size();
  }
  // The manager goes before the device it was given. TearDown also runs after a failed SetUp, when
  // device may still be null.
  void TearDown() override {
    DeviceStateManager::Destroy();
    if (device) device->Release();
    if (d3d) d3d->Release();
  }
  std::string NewLog() const { return MainLog->GetText().substr(logStart); }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  DeviceStateManager* manager = nullptr;
  size_t logStart = 0;
};

// The effect manager over the built-in effects, on the device above.
class EffectContentTest : public EffectDeviceTest {
 protected:
  // The device must exist before the effects are set up. Destroying first makes Instance build a
  // new manager over the main storage instead of returning an existing one.
  void SetUp() override {
    EffectDeviceTest::SetUp();
    EffectManager::Destroy();
    effects = EffectManager::Instance(Storage::GetMainStorage());
  }
  void TearDown() override {
    EffectManager::Destroy();
    EffectDeviceTest::TearDown();
  }
  EffectManager* effects = nullptr;
};

// Files held in memory; Find lists the names in insertion order.
class MemoryStorage : public Storage::IStorage {
 public:
  class File : public Storage::IStorageFile {
   public:
    explicit File(const std::string& text) : m_Text(text) {}
    unsigned int GetSize() override { return static_cast<unsigned int>(m_Text.size()); }
    unsigned int Read(void* buffer, unsigned int count) override {
      // Reads stop at the end: with 10 bytes, position 8 and count 5, two bytes are copied and 2
      // is returned. Seek limits the position to the size, so the subtraction cannot wrap around.
      count = std::min<unsigned int>(count, GetSize() - m_Position);
      std::memcpy(buffer, m_Text.data() + m_Position, count);
      m_Position += count;
      return count;
    }
    unsigned int Tell() override { return m_Position; }
    void Seek(unsigned int position) override { m_Position = std::min(position, GetSize()); }
    // Points into the file's own copy of the text, so it is valid only until Close. The position
    // does not move.
    const void* Map(unsigned int count) override {
      (void)count;
      return m_Text.data() + m_Position;
    }
    void Unmap() override {}

   private:
    std::string m_Text;
    unsigned int m_Position = 0;
  };

  // Adding a known name again replaces its text but keeps its place in the order.
  void Add(const std::string& name, const std::string& text) {
    if (!m_Files.count(name)) m_Order.push_back(name);
    m_Files[name] = text;
  }
  // Names match in any case, but unopenable compares exactly. The caller owns the new File and
  // returns it through Close.
  Storage::IStorageFile* Open(const char* name) override {
    if (unopenable.count(name)) return nullptr;
    for (const auto& file : m_Files)
      if (strcasecmp(file.first.c_str(), name) == 0) return new File(file.second);
    return nullptr;
  }
  void Close(Storage::IStorageFile* file) override { delete file; }
  bool Find(const char* pattern, std::vector<std::string>* list) override;

  std::map<std::string, std::string> m_Files;
  std::vector<std::string> m_Order;
  std::set<std::string> unopenable;
};


// The pattern is a regular expression that must match the whole name, in any case; a malformed one
// throws. Matches are appended to the list, which may be null if only the result matters.
inline bool MemoryStorage::Find(const char* pattern, std::vector<std::string>* list) {
  std::regex expression(pattern, std::regex::ECMAScript | std::regex::icase);
  bool found = false;
  for (const std::string& name : m_Order)
    if (std::regex_match(name, expression)) {
      if (list) list->push_back(name);
      found = true;
    }
  return found;
}
