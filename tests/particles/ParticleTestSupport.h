// A snowfall list driven by hand, and a renderer on a software device with
// the "SnowfallParticle" effect of the renderer's resources.
#pragma once

#include <Engine/EffectManager.h>
#include <Log.h>
#include <Snowfall.h>
#include <SnowfallRenderer.h>
#include <TuningControl.h>

#include "SceneTestSupport.h"

#include <memory>
#include <string>

// Options whose flakes stand still: window 100 around the origin, levels
// 1000 and -1000, life 10 s without fades, rate 300 a second.
inline CSnowfallParticleOptions StillOptions() {
  CSnowfallParticleOptions options;
  options.m_fLifeTimeFrom = options.m_fLifeTimeTo = 10;
  options.m_fFadeInTime = options.m_fFadeOutTime = 0;
  options.m_nParticlesPerSecond = 300;
  options.m_fStartSizeFrom = options.m_fStartSizeTo = 0.1f;
  options.m_fMoveSpeedFrom = options.m_fMoveSpeedTo = 0;
  options.m_fAngleSpeedFrom = options.m_fAngleSpeedTo = 0;
  options.m_fWindowWidth = 100;
  options.m_fTopLevel = 1000;
  options.m_fBottomLevel = -1000;
  return options;
}

// The global gravitation and camera, restored after each test.
class SnowfallGlobalsTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    gravitation_ = SnowfallGravitation;
    SnowfallGravitation = D3DXVECTOR3(0, 0, 0);
    SnowfallCamera = nullptr;
    logStart_ = MainLog->GetText().size();
  }
  void TearDown() override {
    SnowfallGravitation = gravitation_;
    SnowfallCamera = nullptr;
    SoftwareDeviceTest::TearDown();
  }
  std::string NewLog() const { return MainLog->GetText().substr(logStart_); }

  D3DXVECTOR3 gravitation_;
  size_t logStart_ = 0;
};

// A renderer bound to a fresh tuning control, on a software device.
class SnowfallRendererTest : public SnowfallGlobalsTest {
 protected:
  void SetUp() override {
    SnowfallGlobalsTest::SetUp();
    CreateDevice();
    EffectManager::Destroy();
    device_->BeginScene();
  }
  void TearDown() override {
    device_->EndScene();
    SetFrameStep(0.01f);
    DeleteSnowfallRenderer(renderer_);
    renderer_ = nullptr;
    CIndexBufferManager::DestroyInstance();
    EffectManager::Destroy();
    SnowfallGlobalsTest::TearDown();
  }
  // The virtual frame clock's step: each frame's elapsed time.
  static void SetFrameStep(float seconds) { GetGlobalTimer()->SetSpeed(seconds); }
  CSnowfallParticleRenderer* MakeRenderer(bool threaded = false) {
    renderer_ = new CSnowfallParticleRenderer;
    tuning_.Get("Snowfall.ThreadedUpdate", threaded ? 1.0f : 0.0f);
    renderer_->Init("Snowfall", &tuning_);
    renderer_->m_Options = StillOptions();
    renderer_->m_Options.m_pRenderer = renderer_;
    return renderer_;
  }

  TuningControl tuning_;
  CSnowfallParticleRenderer* renderer_ = nullptr;
};
