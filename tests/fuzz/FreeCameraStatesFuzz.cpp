// The free camera's stored views ("ControlledCameraStates.bin" beside the
// program), read when the free camera is made.
#include <platform/testing.h>

#include <cstddef>
#include <cstdint>

#include "ControlledCamera.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool programFolder = [] {
    Platform::SetProgramFolder(Fuzz::Folder());
    return true;
  }();
  (void)programFolder;
  Fuzz::Device();
  Fuzz::WriteFile("ControlledCameraStates.bin", data, size);
  CControlledCamera* camera = CControlledCamera::GetInstance(nullptr);
  camera->m_bSaveStates = false;
  camera->UpdateView();
  CControlledCamera::DestroyInstance();
  return 0;
}
