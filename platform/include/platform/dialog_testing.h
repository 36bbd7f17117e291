// Hooks for tests of modal dialogs: what the user does with every later
// dialog box (machine-wide), and the template a module carries.
#pragma once

#include <platform/wintypes.h>

#include <string>
#include <vector>

namespace Platform {
namespace DialogTesting {

// The user clicks the control `id` (WM_COMMAND with BN_CLICKED).
void AnswerWithCommand(int id);
// The user closes the dialog with its close box (WM_CLOSE).
void AnswerWithClose();
// The user presses Escape (WM_COMMAND with IDCANCEL); the default.
void AnswerWithEscape();

struct DialogControl {
  int id = 0;
  std::string windowClass;  // "Button", "Static"
  DWORD style = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::string text;
};

struct DialogTemplate {
  std::string caption;
  DWORD style = 0;
  int cx = 0, cy = 0;  // dialog units
  int fontSize = 0;
  std::string fontName;
  std::vector<DialogControl> controls;
};

// Parses a template text as DialogBoxParamA reads it; false when it is not
// one.
bool ParseDialogTemplate(const std::string& text, DialogTemplate& result);

}  // namespace DialogTesting
}  // namespace Platform
