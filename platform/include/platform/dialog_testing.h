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

// Scripted actions, queued machine-wide. Each idle point of a modal
// dialog's loop takes the next one for the innermost dialog, as the real
// control would do it; only once the queue is empty does the standing
// answer above come. An action on a missing, disabled or hidden control is
// refused (and journalled as such). Every action leaves a snapshot of the
// dialog's controls in the UI journal.
// A click: a check box toggles, then BN_CLICKED.
void QueueClick(int id);
// A combo box item chosen: the selection, then CBN_SELENDOK.
void QueueSelect(int id, int index);
// A trackbar moved to `position`: WM_HSCROLL with the scroll code and the
// trackbar's handle.
void QueueSlide(int id, int position, int scrollCode = 4 /* TB_THUMBPOSITION */);
// List-view rows selected (all others unselected).
void QueueSelectRows(int id, const std::vector<int>& rows);
// A click on the link control: WM_NOTIFY with NM_CLICK.
void QueueLinkClick(int id);
// Enter (the default button), Escape (IDCANCEL), the close box (WM_CLOSE).
void QueueEnter();
void QueueEscape();
void QueueClose();
// The next open-file dialog answers with these full paths (one file, or
// several of one folder), or is cancelled.
void QueueOpenFiles(const std::vector<std::string>& paths);
void QueueOpenFileCancel();
// Forgets every queued action and open-file answer.
void ClearQueuedActions();

// One control as a snapshot shows it.
struct ControlSnapshot {
  int id = 0;
  std::string windowClass;
  std::string text;  // UTF-8
  bool enabled = false;
  bool visible = false;
  int check = 0;
  int rangeMin = 0, rangeMax = 0, position = 0;
  std::vector<std::pair<std::string, long long>> items;  // combo: text (UTF-8), data
  int selection = -1;
  std::vector<std::pair<std::string, unsigned>> rows;  // list view: text, state
};

// A dialog's controls after a step ("init", an action, "answer").
struct DialogSnapshot {
  DWORD processId = 0;
  std::string caption;  // UTF-8
  std::string step;
  bool bigIcon = false;
  std::vector<ControlSnapshot> controls;
  const ControlSnapshot* Find(int id) const;
};
std::vector<DialogSnapshot> ReadDialogSnapshots();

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
  DWORD exStyle = 0;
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
