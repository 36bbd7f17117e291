// The town's application object on the software device, loading small packs
// and lists from a scratch folder in front of the built-in resources.
#pragma once

#include <gtest/gtest.h>
#include <platform/d3d9_testing.h>
#include <platform/testing.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Calvorda.h"
#include "Camera.h"
#include "GeomObject.h"
#include "LanguageTable.h"
#include "Log.h"
#include "PackWriter.h"
#include "RegistryHelpers.h"
#include "ScratchStorage.h"
#include "Scene.h"
#include "Timer.h"

namespace TownTest {

// Every pack the town loads or its set-ups look for.
const char* const kPackNames[] = {"Calvorda.SSS", "Cameras.SSS",      "Vehicles.SSS", "Imposters.SSS",
                                  "Vehicles_add.SSS", "Skybox.sss", "Units.SSS"};

class TownApp : public Calvorda {
 public:
  TownApp() : Calvorda("") {}
  ~TownApp() override {
    if (m_hWnd && IsWindow(m_hWnd)) SendMessageA(m_hWnd, WM_CLOSE, 0, 0);
  }

  // The built-in tuning file, then the framework's part of Create: window,
  // device and the device objects, which load the scene.
  HRESULT CreateDevice() {
    m_Tuning.LoadControlFile();
    for (const auto& value : tuningValues) *m_Tuning.Get(value.first, value.second) = value.second;
    return CD3DApplication::Create(nullptr);
  }

  void SetSoundsVolume(int percent, bool only3D) override {
    soundVolumes.push_back(percent);
    CScreensaverApp::SetSoundsVolume(percent, only3D);
  }

  // Sets a tuning value as the panel does: its links and the handler run.
  void SetTuning(const std::string& name, float value) {
    *m_Tuning.Get(name, value) = value;
    m_Tuning.OnValueChanged(name, value);
  }

  std::vector<int> soundVolumes;
  // Values set over the tuning file's before the device is created.
  std::vector<std::pair<std::string, float>> tuningValues;
};

// A scratch data folder in front of the resources, holding an empty file of
// every pack name until a test writes its own.
class TownFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLanguageTable(111);
    MainLog->m_strText.clear();
    Platform::D3D9Testing::ClearFaults();
    data_.reset(new TestSupport::ScratchStorage("town"));
    for (const char* pack : kPackNames) WriteFile(pack, "");
    for (const char* list : {"alphablend_enable.txt", "custom_fog.txt", "fog_disable.txt", "ColorRamp.txt"})
      WriteFile(list, "");
  }
  void TearDown() override {
    app_.reset();
    data_.reset();
    TimeMode = 0;
    Platform::ResetClocks();
  }

  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(data_->Folder() + "/" + name, std::ios::binary) << bytes;
  }
  void WritePack(const std::string& name, const ScenePack::Scene& pack) { WriteFile(name, PackWriter::Write(pack)); }

  // Builds the application; its device set-up loads the town (sound and
  // music as the two switches say).
  TownApp& Load() {
    WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Calvorda 3D Screensaver", "DisableSound",
                       FormatString("2: %d", disableSound_), true);
    WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Calvorda 3D Screensaver", "DisableMusic",
                       FormatString("2: %d", disableMusic_), true);
    // One application a process, as in the program: the window messages go to
    // the latest one, so the previous one closes first.
    app_.reset();
    app_.reset(new TownApp());
    app_->tuningValues = tuningValues_;
    EXPECT_EQ(S_OK, app_->CreateDevice());
    return *app_;
  }

  GeomObject* Geom(const std::string& name) { return app_->m_pMainScene->GetGeomObject(name); }
  static std::string Log() { return MainLog->GetText(); }
  static bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }

  // A node at the translation, with one key.
  static void AddNodeAt(ScenePack::Scene& pack, const std::string& name, float x, float y, float z,
                        const std::string& parent = "") {
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, x, y, z);
    PackWriter::AddNode(pack, name, parent, {{0, at}});
  }

  std::unique_ptr<TestSupport::ScratchStorage> data_;
  std::unique_ptr<TownApp> app_;
  int disableSound_ = 1;
  int disableMusic_ = 1;
  std::vector<std::pair<std::string, float>> tuningValues_;
};

}  // namespace TownTest
