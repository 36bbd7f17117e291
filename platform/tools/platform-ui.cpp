// platform-ui: what a user sees of the simulated machine's dialogs, and what
// the user does with them. PLATFORM_ROOT selects the machine.
//   platform-ui journal                 prints the UI journal, then the dialogs' steps
//   platform-ui clear                   empties both journals and the action queue
//   platform-ui click ID                queues a click on control ID
//   platform-ui select ID INDEX         queues the choice of a combo box item
//   platform-ui slide ID POSITION       queues a trackbar move
//   platform-ui rows ID ROW...          queues a list-view selection
//   platform-ui link ID                 queues a click on a link control
//   platform-ui enter | escape | close  queues a key or the close box
//   platform-ui open PATH...            the next open-file dialog answers with PATHs
//   platform-ui open-cancel             the next open-file dialog is cancelled
//   platform-ui windows                 lists the top-level windows
//   platform-ui png WINDOW FILE         writes the window's last painted pixels as PNG
#include <windows.h>

#include <platform/dialog_testing.h>
#include <platform/painting.h>
#include <platform/user_testing.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

int Usage() {
  std::cerr << "usage: platform-ui journal | clear | click ID | select ID INDEX | slide ID POSITION |\n"
               "                   rows ID ROW... | link ID | enter | escape | close |\n"
               "                   open PATH... | open-cancel | windows | png WINDOW FILE\n";
  return 2;
}

bool Number(const char* text, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text, &end, 0);
  return end && end != text && *end == '\0';
}

void Print(const std::vector<Platform::UiJournalEntry>& entries) {
  for (const Platform::UiJournalEntry& entry : entries) {
    std::string line;
    for (const std::string& field : entry.fields) line += (line.empty() ? "" : "\t") + field;
    std::cout << line << "\n";
  }
}

BOOL CALLBACK ListWindow(HWND hwnd, LPARAM) {
  char className[256] = {}, title[256] = {};
  GetClassNameA(hwnd, className, sizeof className);
  GetWindowTextA(hwnd, title, sizeof title);
  DWORD processId = 0;
  GetWindowThreadProcessId(hwnd, &processId);
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  std::cout << reinterpret_cast<ULONG_PTR>(hwnd) << "\t" << processId << "\t" << className << "\t" << title << "\t"
            << rect.left << " " << rect.top << " " << rect.right << " " << rect.bottom
            << (IsWindowVisible(hwnd) ? "\tvisible" : "") << "\n";
  return TRUE;
}

bool WritePng(const char* path, LONG width, LONG height, const std::vector<DWORD>& pixels) {
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  for (LONG y = 0; y < height; ++y) {
    for (LONG x = 0; x < width; ++x) {
      const DWORD pixel = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      row[x * 3] = static_cast<png_byte>(pixel >> 16);
      row[x * 3 + 1] = static_cast<png_byte>(pixel >> 8);
      row[x * 3 + 2] = static_cast<png_byte>(pixel);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Platform::DialogTesting;
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::vector<long long> numbers;
  for (int i = 2; i < argc; ++i) {
    long long value = 0;
    if (Number(argv[i], value)) numbers.push_back(value);
  }
  const bool allNumbers = static_cast<int>(numbers.size()) == argc - 2;
  if (command == "journal" && argc == 2) {
    Print(Platform::ReadUiJournal());
    Print(Platform::ReadDialogJournal());
  } else if (command == "clear" && argc == 2) {
    Platform::ClearUiJournal();
    ClearQueuedActions();
  } else if (command == "click" && argc == 3 && allNumbers) {
    QueueClick(static_cast<int>(numbers[0]));
  } else if (command == "select" && argc == 4 && allNumbers) {
    QueueSelect(static_cast<int>(numbers[0]), static_cast<int>(numbers[1]));
  } else if (command == "slide" && argc == 4 && allNumbers) {
    QueueSlide(static_cast<int>(numbers[0]), static_cast<int>(numbers[1]));
  } else if (command == "rows" && argc >= 3 && allNumbers) {
    QueueSelectRows(static_cast<int>(numbers[0]), std::vector<int>(numbers.begin() + 1, numbers.end()));
  } else if (command == "link" && argc == 3 && allNumbers) {
    QueueLinkClick(static_cast<int>(numbers[0]));
  } else if (command == "enter" && argc == 2) {
    QueueEnter();
  } else if (command == "escape" && argc == 2) {
    QueueEscape();
  } else if (command == "close" && argc == 2) {
    QueueClose();
  } else if (command == "open" && argc >= 3) {
    QueueOpenFiles(std::vector<std::string>(argv + 2, argv + argc));
  } else if (command == "open-cancel" && argc == 2) {
    QueueOpenFileCancel();
  } else if (command == "windows" && argc == 2) {
    EnumWindows(ListWindow, 0);
  } else if (command == "png" && argc == 4) {
    long long handle = 0;
    LONG width = 0, height = 0;
    std::vector<DWORD> pixels;
    if (!Number(argv[2], handle) ||
        !Platform::ReadWindowPixels(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(handle)), width, height, pixels)) {
      std::cerr << "platform-ui: window " << argv[2] << " has no painted pixels\n";
      return 1;
    }
    if (!WritePng(argv[3], width, height, pixels)) {
      std::cerr << "platform-ui: cannot write " << argv[3] << "\n";
      return 1;
    }
  } else {
    return Usage();
  }
  return 0;
}
