// A scene of bare nodes for the traffic tests: road segments, markers and
// small car models.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "CarSystem.h"
#include "GeomObject.h"
#include "MeshTestSupport.h"
#include "Scene.h"
#include "Timer.h"
#include "TuningControl.h"

class TrafficTest : public SceneDeviceTest {
 protected:
  void SetUp() override {
    SceneDeviceTest::SetUp();
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    CarCamera = nullptr;
  }
  void TearDown() override {
    CarCamera = nullptr;
    camera_.reset();
    TimeMode = 0;
    SceneDeviceTest::TearDown();
  }

  // A node at a position, under a parent or the root.
  GeomObject* Node(const std::string& name, const D3DXVECTOR3& at, GeomObject* parent = nullptr) {
    GeomObject* node = new GeomObject(name);
    D3DXMatrixTranslation(&node->m_Local, at.x, at.y, at.z);
    scene_->AddObject(node);
    if (parent) parent->AddChild(node);
    return node;
  }
  void UpdateScene() { scene_->GetRoot()->Update(); }

  // Segment "Car_path_NN" as control points along x from x0, at height y.
  void Segment(int number, float x0, float y, int points = 3, float spacing = 5.0f) {
    char name[64];
    for (int i = 0; i < points; ++i) {
      snprintf(name, sizeof(name), "Instance%03d#Car_path_%02d", ++instance_, number);
      Node(name, D3DXVECTOR3(x0 + spacing * i, y, 0));
    }
  }
  // Every segment of the network, each a short straight piece of its own.
  void AllSegments(int except = 0) {
    for (int n = 1; n <= 48; ++n)
      if (n != except) Segment(n, 0.0f, 10.0f * n);
  }

  // A car model "<name>" of wheelbase 2.5 with its axles, body and wheels.
  void Model(const std::string& name, bool withRearAxle = true, bool withHalos = true) {
    GeomObject* fa = Node(name + "_FA", D3DXVECTOR3(0, -500, 0));
    if (withRearAxle) Node(name + "_RA", D3DXVECTOR3(-2.5f, 0, 0), fa);
    GeomObject* body = Node(name, D3DXVECTOR3(0, 0, 0.5f), fa);
    for (const char* wheel : {"_wheel_FL", "_wheel_FR", "_wheel_RL", "_wheel_RR"}) Node(name + wheel, D3DXVECTOR3(0, 0, 0), fa);
    if (withHalos) {
      Node("bb2_" + name + "_Halo_back_01", D3DXVECTOR3(-3, 0, 1), body);
      Node("bb2_" + name + "_Halo_front_01", D3DXVECTOR3(1, 0, 1), body);
    }
    UpdateScene();
  }

  // A straight route of one segment along x from 0 to length.
  std::shared_ptr<CarPath> StraightRoute(float length, float y = 0.0f, CarPathSegment* segment = nullptr) {
    auto route = std::make_shared<CarPath>();
    if (!segment) {
      owned_.emplace_back(new CarPathSegment());
      segment = owned_.back().get();
      segment->IsOpen = true;
    }
    const int points = 6;
    for (int i = 0; i < points; ++i) {
      char name[64];
      snprintf(name, sizeof(name), "Straight_%03d", ++instance_);
      segment->Objects.push_back(Node(name, D3DXVECTOR3(length * i / (points - 1), y, 0)));
    }
    UpdateScene();
    route->BuildSpline({segment});
    return route;
  }

  std::shared_ptr<Car> MakeCar(const std::string& model) {
    auto car = std::make_shared<Car>();
    EXPECT_TRUE(car->CreateClone(scene_.get(), model, "General", false));
    UpdateScene();
    return car;
  }

  // The car camera looking straight down onto a point from 50 units above,
  // or away from the whole town (from below the ground, downwards).
  void LookAt(const D3DXVECTOR3& at) { Place(D3DXVECTOR3(at.x, at.y, 50.0f)); }
  void LookAway() { Place(D3DXVECTOR3(0.0f, 0.0f, -100.0f)); }
  void Place(const D3DXVECTOR3& position) {
    camera_.reset(new Camera("Car_camera"));
    D3DXMatrixTranslation(&camera_->m_World, position.x, position.y, position.z);
    camera_->UpdateView();
    camera_->UpdateProjection();
    CarCamera = camera_.get();
  }

  std::unique_ptr<Camera> camera_;
  int instance_ = 0;
  std::vector<std::unique_ptr<CarPathSegment>> owned_;
};
