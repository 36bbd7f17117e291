// The renderer's start-up rows, run before the application object is built.
#include "StartupRows.h"

#include "BlurRender.h"
#include "Car.h"
#include "ControlledCamera.h"
#include "DeviceStateManager.h"
#include "DirectInputMouse.h"
#include "DirectSound.h"
#include <Engine/EffectManager.h>
#include "Font.h"
#include "LanguageTable.h"
#include "OnScreenMessages.h"
#include "ParticleRows.h"
#include "RenderToTexture.h"
#include "ScenePackSchema.h"
#include "ScreensaverApp.h"
#include "StartupGlobals.h"

// Adding rows and running them are separate steps: the foundation rows go in first, then the
// libraries' rows, and Startup::Run comes last.
void RunRendererStartup() {
  Startup::AddFoundationRows();
  AddScenePackSchemaRow();
  AddLanguageTableRow(111);
  AddWallpaperRunValueRow();
  AddOnScreenMessagesRow();
  AddDeviceStateManagerRow();
  AddRenderToTextureRows();
  AddBlurRenderRows();
  AddFontRows();
  AddEffectManagerRows();
  AddFreeCameraRows();
  AddCarsVisibilityCallbackRow();
  AddDirectInputMouseRows();
  AddSmokeParticleEffectNameRow();
  AddAudioRows();
  // A row for another library has to be added above this call, or it is not there when the rows
  // are run.
  Startup::Run();
}
