// The sample town's vehicles pack for the train and vehicle tests.
#pragma once

#include <platform/paths.h>

#include "Storage.h"
#include "TrafficTestSupport.h"
#include "Train.h"

// Base fixture that loads the sample town's vehicles pack. The train is left to MakeTrain, so a
// test can prepare other things first.
class SampleTrainTest : public TrafficTest {
 protected:
  void SetUp() override {
    TrafficTest::SetUp();
    folder_.SetRoot(Platform::WindowsPath(CALVORDA_TOWN_DIR).c_str());
    Storage::GetMainStorage()->AddStorage(&folder_, true);
    scene_->ParseScenePack("Vehicles.SSS");
    scene_->LoadScenePack("Vehicles.SSS", nullptr);
    UpdateScene();
  }
  void TearDown() override {
    // The train works on nodes of the scene, so it goes before the base class tears the scene
    // down.
    train_.reset();
    Storage::GetMainStorage()->RemoveStorage(&folder_);
    TrafficTest::TearDown();
  }
  // The sample train with its two carriages.
  CTrain& MakeTrain() {
    std::vector<GeomObject*> models;
    for (const char* name : {"Dummy_Passcarriage_01_01_front", "Dummy_Passcarriage_01_02_front"})
      models.push_back(scene_->GetGeomObject(name));
    // The train is built from nodes found by name, which exist only once SetUp has loaded the
    // pack. A second call replaces the earlier train and ends references to it.
    train_ = std::make_unique<CTrain>(scene_->GetGeomObject("Dummy_Loco_01_01"),
                                      scene_->GetGeomObject("Dummy_Tender_01_01_front"), models, scene_.get(), false);
    return *train_;
  }
  Storage::CDiskStorage folder_;
  std::unique_ptr<CTrain> train_;
};
