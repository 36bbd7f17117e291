// The enclosed-area and ice-rink populations on the synthetic town: the
// scripts and the tuning file as the renderer holds them, the virtual clock
// at 30 frames a second, and the frame steps the town scene makes.
#pragma once

#include <LuaProxy.h>
#include <Timer.h>
#include <Unit.h>
#include <UnitController.h>
#include <UnitManager.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "PopulationFixture.h"
#include "ScriptTestSupport.h"

class AreaPopulation : public ScriptTest {
 protected:
  static constexpr float kStep = 1.0f / 30.0f;
  // Three minutes of frames.
  static constexpr int kThreeMinutes = 5400;

  void SetUp() override {
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    GetGlobalTimer()->SetSpeed(kStep);
    ScriptTest::SetUp();
    savedAlt_ = UseAltCollision;
    UseAltCollision = false;
    WriteScript("UnitUtil.lua", TestSupport::ReadFile(std::string(SCRIPTS_DIR) + "/UnitUtil.lua"));
    for (const char* name : {"EnclosedUnits.lua", "IceRink.lua"})
      WriteScript(name, TestSupport::ReadFile(std::string(SCRIPTS_DIR) + "/" + name));
    std::vector<std::string> lines;
    std::istringstream file(TestSupport::ReadFile(TUNING_FILE));
    for (std::string line; std::getline(file, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    TuningTest::Load(tuning_, lines);
  }
  void TearDown() override {
    station_.reset();
    helipad_.reset();
    rink_.reset();
    UseAltCollision = savedAlt_;
    ScriptTest::TearDown();
  }

  // Loads the pack into the test scene.
  void LoadTown(const ScenePack::Scene& pack) {
    WriteScript("Town.sss", PackWriter::Write(pack));
    ASSERT_NE(0, scene_->ParseScenePack("Town.sss"));
    scene_->LoadScenePack("Town.sss", nullptr);
  }

  void SetTuning(const std::string& name, float value) {
    *tuning_.Get(name, value) = value;
    tuning_.CallLinks(name);
  }

  // An enclosed-area controller on the surface, as the town starts it.
  bool StartEnclosed(UnitController& controller, const std::string& surface) {
    GeomObject* object = scene_->GetGeomObject(surface);
    if (!object) return false;
    controller.Init(scene_.get(), &tuning_, object, "EnclosedUnits.lua");
    return controller.m_bReady;
  }
  // The skaters' controller: no walk surface.
  bool StartRink() {
    rink_->m_bUseWalkSurface = false;
    return rink_->InitLuaState(scene_.get(), &tuning_, "IceRink.lua", "");
  }

  // One frame of the town: the clock, then every ready controller.
  void Frame(std::initializer_list<UnitController*> controllers) {
    GetGlobalTimer()->Update();
    for (UnitController* controller : controllers) {
      if (!controller->m_bReady) continue;
      controller->m_pManager->Update(controller->m_pLuaState);
      controller->m_pProxy->Render(controller->m_pLuaState);
    }
  }

  // Log lines of the error and warning paths.
  static std::vector<std::string> ErrorLines() {
    static const std::regex pattern("error|fail|warning|stack size", std::regex::icase);
    std::vector<std::string> found;
    std::istringstream log(Log());
    for (std::string line; std::getline(log, line);)
      if (std::regex_search(line, pattern)) found.push_back(line);
    return found;
  }
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  TuningControl tuning_;
  std::unique_ptr<UnitController> station_{new UnitController()}, helipad_{new UnitController()},
      rink_{new UnitController()};
  bool savedAlt_ = false;
};
