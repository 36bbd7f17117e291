// A scene camera that takes keys and the mouse itself. The frame leaves the
// camera's keys to it and hands it the window and the mouse when it becomes
// the scene's camera; the frame knows nothing else of it.
#pragma once

#include <windows.h>

struct CDirectInputMouse;

class CameraInput {
 public:
  // Whether the key belongs to the camera.
  virtual bool IsControlKey(int key) = 0;
  // Input counts only while the cursor is over `window` (anywhere when
  // null); movement is read from `mouse` (none when null).
  virtual void TakeInput(HWND window, CDirectInputMouse* mouse) = 0;

 protected:
  ~CameraInput() = default;
};
