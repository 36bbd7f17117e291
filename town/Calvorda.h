// The town scene's application object.
#pragma once

#include <string>

#include "ScreensaverApp.h"

class Calvorda : public CScreensaverApp {
 public:
  explicit Calvorda(const std::string& commandLine);

  HRESULT FrameMove() override;
  void LoadScene() override { InitScene(); }
  void DeleteScene() override { ReleaseSceneObjects(); }
  void RenderScene() override { UpdateAndRender(); }
  HRESULT ReadSettings() override;
  void SetDefaultSettings() override;
  void OnTuningChanged(const char* name, float* value) override;
  Camera* GetFreeCamera(Camera* current) override;

  void InitScene() {}
  void ReleaseSceneObjects() {}
  void UpdateAndRender() {}
};

// The program entry's body: builds the scene object, creates and runs it.
int RunApplication(HINSTANCE hInstance, const std::string& commandLine);
