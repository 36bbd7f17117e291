// The round camera's stored views: the free camera's states file beside the
// program, read when the round camera is made with its save flag.
#include <platform/testing.h>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "RoundControlledCamera.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool programFolder = [] {
    Platform::SetProgramFolder(Fuzz::Folder());
    return true;
  }();
  (void)programFolder;
  Fuzz::WriteFile("ControlledCameraStates.bin", data, size);
  CRoundControlledCamera camera(true);
  camera.m_bSaveStates = false;
  camera.UpdateView();
  camera.GetPosition();
  return 0;
}
