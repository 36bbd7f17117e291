// A program for the cross-process tests. Its first argument says what to do:
//   cmdline <file>            writes its command line and show flag to <file>, exits 0
//   exit <n>                  exits with <n> through ExitProcess
//   hold <mutex> <event>      takes the mutex, sets the event, then waits forever
//   wait <event>              waits for the named event, exits 3
//   map <name>                writes its process id into the named shared memory, exits 0
//   window <class> <title> <file>
//                             shows a top-level window and runs its message loop,
//                             writing each key and registered message it gets to
//                             <file>; WM_CLOSE ends it with exit code 5
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string g_journal;
UINT g_probeMessage;

void Note(const std::string& line) {
  FILE* file = std::fopen(g_journal.c_str(), "a");
  if (!file) return;
  std::fprintf(file, "%s\n", line.c_str());
  std::fclose(file);
}

LRESULT CALLBACK ProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN) Note("key " + std::to_string(wParam));
  if (message == WM_CHAR) Note("char " + std::to_string(wParam));
  if (message == g_probeMessage) Note("probe " + std::to_string(wParam));
  if (message == WM_DESTROY) PostQuitMessage(5);
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const std::vector<std::string> args = Platform::SplitCommandLine(GetCommandLineA());
  const std::string what = args.size() > 1 ? args[1] : "";
  if (what == "cmdline" && args.size() > 2) {
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    FILE* file = std::fopen(args[2].c_str(), "w");
    if (!file) return 1;
    std::fprintf(file, "%s\n%u %u\n", GetCommandLineA(), static_cast<unsigned>(startup.dwFlags),
                 static_cast<unsigned>(startup.wShowWindow));
    std::fclose(file);
    return 0;
  }
  if (what == "exit" && args.size() > 2) ExitProcess(static_cast<UINT>(std::stoul(args[2])));
  if (what == "hold" && args.size() > 3) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, args[2].c_str());
    HANDLE ready = OpenEventA(EVENT_ALL_ACCESS, FALSE, args[3].c_str());
    if (!mutex || !ready) return 1;
    SetEvent(ready);
    for (;;) Sleep(1000);
  }
  if (what == "wait" && args.size() > 2) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, args[2].c_str());
    if (!event) return 1;
    return WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0 ? 3 : 1;
  }
  if (what == "map" && args.size() > 2) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, args[2].c_str());
    DWORD* view = mapping ? static_cast<DWORD*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(DWORD))) : nullptr;
    if (!view) return 1;
    *view = GetCurrentProcessId();
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return 0;
  }
  if (what == "window" && args.size() > 4) {
    g_journal = args[4];
    g_probeMessage = RegisterWindowMessageA("CalvordaProbeMessage");
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = ProbeProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = args[2].c_str();
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, args[2].c_str(), args[3].c_str(), WS_POPUP | WS_VISIBLE, 0, 0, 320, 200, nullptr,
                                  nullptr, instance, nullptr);
    if (!window) return 1;
    Note("ready " + std::to_string(g_probeMessage));
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
  }
  return 2;
}
