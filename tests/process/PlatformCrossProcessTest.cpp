// Real processes: command lines, exit codes, termination, snapshots, named
// objects and shared memory across processes, and windows of another
// process found, posted to and given input through the machine root.
#include <windows.h>
#include <tlhelp32.h>

#include <platform/paths.h>
#include <platform/user_testing.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <string>

namespace {

const std::string kHelper = PROCESS_HELPER;  // Linux path

std::string HelperWindowsPath() { return Platform::WindowsPath(kHelper); }

// The process and thread handles in info stay open until WaitExit closes them; ok tells whether
// they were filled at all.
struct Started {
  PROCESS_INFORMATION info{};
  bool ok = false;
};

// Puts the program path in quotes because it contains a blank, then adds arguments unchanged. With
// no application given, the program is found from the line itself.
Started Start(const std::string& arguments, LPCSTR application = nullptr, WORD show = SW_SHOWNORMAL) {
  std::string line = "\"" + HelperWindowsPath() + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // Without this flag the child would have no reason to heed wShowWindow.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = show;
  Started started;
  // CreateProcessA takes a writable buffer, hence line.data() on a local string and not a
  // constant.
  started.ok = CreateProcessA(application, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &started.info) != FALSE;
  return started;
}

// Waits up to 20 seconds, returns the exit code and closes both handles. Call it once per child,
// and take anything needed from the handles beforehand.
DWORD WaitExit(const Started& started) {
  EXPECT_EQ(WaitForSingleObject(started.info.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(started.info.hProcess, &code));
  CloseHandle(started.info.hProcess);
  CloseHandle(started.info.hThread);
  return code;
}

// Waits (bounded) until `ready` holds.
template <class Ready>
bool Eventually(Ready ready) {
  // 2000 rounds with 5 ms of sleep give about 10 seconds, plus the time ready itself takes.
  for (int i = 0; i < 2000; ++i) {
    if (ready()) return true;
    Sleep(5);
  }
  return false;
}

TEST(PlatformProcesses, ChildSeesExactlyTheCommandLineGiven) {
  const std::string out = TestSupport::MakeScratchFolder("cmdline") + "/line.txt";
  // The second line has runs of blanks, quoted parts and an escaped quote. The child writes its
  // raw line back, so any splitting and rejoining on the way would show. Both lines name the same
  // file, which the child overwrites.
  for (const std::string& tail : {std::string("cmdline ") + out, "cmdline   \"" + out + "\"  \"a b\"  c\\\"d"}) {
    Started started = Start(tail, nullptr, SW_SHOWMINIMIZED);
    ASSERT_TRUE(started.ok) << GetLastError();
    EXPECT_EQ(WaitExit(started), 0u);
    const std::string written = TestSupport::ReadFile(out);
    // The last line holds the startup flags and show value: 1 is STARTF_USESHOWWINDOW and 2 is
    // SW_SHOWMINIMIZED.
    EXPECT_EQ(written, "\"" + HelperWindowsPath() + "\" " + tail + "\n1 2\n");
  }
}

TEST(PlatformProcesses, ProgramIsFoundAsWindowsSplitsTheLine) {
  // Unquoted path with a blank: the shortest prefix naming a program wins.
  std::string line = HelperWindowsPath() + " exit 4";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  Started started;
  started.ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started.info);
  ASSERT_TRUE(started.ok) << GetLastError();
  // The child splits its own line as the C runtime does: its program name
  // ends at the blank, so "Helper.exe" is its first argument (exit code 2).
  EXPECT_EQ(WaitExit(started), 2u);

  // The application name names the program; the line is only passed on.
  Started named = Start("exit 300", HelperWindowsPath().c_str());
  ASSERT_TRUE(named.ok);
  // Cut to one byte, as in a Linux exit status, 300 would come back as 44.
  EXPECT_EQ(WaitExit(named), 300u);  // the whole code, not its low byte

  std::string missing = "C:\\No Such\\Program.exe x";
  // Cleared so that the error checked below can only come from the failed start.
  SetLastError(0);
  EXPECT_FALSE(CreateProcessA(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &started.info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(PlatformProcesses, AbandonedMutexIsReleasedAndTerminationCodeSeen) {
  // Created before the child starts, because the child only opens the event and exits with 1 if it
  // is not there.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Calvorda.Ready");
  Started holder = Start("hold Calvorda.Held Calvorda.Ready");
  ASSERT_TRUE(holder.ok);
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);

  // The child already owns this mutex, so asking for initial ownership gives only a handle, and
  // the wait below times out.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "Calvorda.Held");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);  // held by the other process

  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(holder.info.hProcess, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // The child sleeps forever while holding the mutex, so it has to be ended from here, which
  // leaves the mutex abandoned.
  ASSERT_TRUE(TerminateProcess(holder.info.hProcess, 9));
  EXPECT_EQ(WaitExit(holder), 9u);
  // An abandoned wait still grants ownership, so the release that follows succeeds.
  EXPECT_EQ(WaitForSingleObject(mutex, 20000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
  CloseHandle(ready);
  // Nobody holds the name any more.
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Calvorda.Held"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(PlatformProcesses, EventSetHereWakesAnotherProcess) {
  // Manual reset, so the child gets through even if the event is set before it reaches its wait.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "Calvorda.Quit");
  Started waiter = Start("wait Calvorda.Quit");
  ASSERT_TRUE(waiter.ok);
  EXPECT_EQ(WaitForSingleObject(waiter.info.hProcess, 50), WAIT_TIMEOUT);
  SetEvent(event);
  EXPECT_EQ(WaitExit(waiter), 3u);
  CloseHandle(event);
}

TEST(PlatformProcesses, SnapshotAndOpenProcessSeeTheChild) {
  // Not set anywhere in this test, so the child stays alive for the snapshot until it is
  // terminated.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "Calvorda.Never");
  Started child = Start("wait Calvorda.Never");
  ASSERT_TRUE(child.ok);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 entry{};
  // Process32First expects the size of the structure to be filled in beforehand.
  entry.dwSize = sizeof entry;
  bool sawChild = false, sawSelf = false;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == child.info.dwProcessId) {
      sawChild = true;
      EXPECT_STREQ(entry.szExeFile, "Process Helper.exe");
      EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
    }
    sawSelf = sawSelf || entry.th32ProcessID == GetCurrentProcessId();
  }
  // Read before CloseHandle can change it: the walk must have stopped because the list ran out,
  // not through some other failure.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  CloseHandle(snapshot);
  EXPECT_TRUE(sawChild);
  EXPECT_TRUE(sawSelf);

  HANDLE opened = OpenProcess(PROCESS_ALL_ACCESS, FALSE, child.info.dwProcessId);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(GetProcessId(opened), child.info.dwProcessId);
  ASSERT_TRUE(TerminateProcess(opened, 77));
  EXPECT_EQ(WaitForSingleObject(opened, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, 77u);
  // The refused call must not replace the exit code: the child's first handle still reports 77
  // below.
  EXPECT_FALSE(TerminateProcess(opened, 1));  // already ended
  CloseHandle(opened);
  EXPECT_EQ(WaitExit(child), 77u);
  CloseHandle(event);
}

TEST(PlatformProcesses, SharedMemoryCarriesAProcessId) {
  // INVALID_HANDLE_VALUE asks for memory without a file behind it, which starts as zeros. The
  // child only opens the name, so the mapping must exist first.
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD), "Calvorda.Pid");
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<DWORD*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(DWORD)));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(*view, 0u);
  Started writer = Start("map Calvorda.Pid");
  ASSERT_TRUE(writer.ok);
  const DWORD pid = writer.info.dwProcessId;
  EXPECT_EQ(WaitExit(writer), 0u);
  // The id the child wrote about itself must match the one CreateProcessA reported here.
  EXPECT_EQ(*view, pid);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "Calvorda.Pid"), nullptr);
}

TEST(PlatformProcesses, WindowOfAnotherProcessIsFoundPostedToAndGivenInput) {
  const std::string journal = TestSupport::MakeScratchFolder("window") + "/journal.txt";
  Started child = Start("window CalvordaProbeClass \"Probe Window\" " + journal);
  ASSERT_TRUE(child.ok);
  // The child writes its ready line after creating the window, so looking for the window sooner
  // could miss it.
  ASSERT_TRUE(Eventually([&] { return TestSupport::ReadFile(journal).find("ready") != std::string::npos; }));

  HWND window = FindWindowA("calvordaprobeclass", nullptr);  // class names without regard to case
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(FindWindowA(nullptr, "Probe Window"), window);
  // Shown after it was first published; a handle fits a command line's signed 32-bit number.
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_LE(reinterpret_cast<ULONG_PTR>(window), 0x7FFFFFFFu);
  EXPECT_EQ(FindWindowA("CalvordaProbeClass", "Other"), nullptr);
  char name[64];
  // The length leaves out the final zero: Calvorda, Probe and Class make 8 + 5 + 5 = 18.
  EXPECT_EQ(GetClassNameA(window, name, sizeof name), 18);
  EXPECT_STREQ(name, "CalvordaProbeClass");
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  EXPECT_EQ(owner, child.info.dwProcessId);
  bool listed = false;
  // The callback captures nothing, so its data travels through the LPARAM: slot 0 is the window
  // sought, slot 1 is filled when it turns up.
  HWND pair[2] = {window, nullptr};
  EnumWindows([](HWND hwnd, LPARAM found) {
    if (hwnd == reinterpret_cast<HWND*>(found)[0]) reinterpret_cast<HWND*>(found)[1] = hwnd;
    return TRUE;
  }, reinterpret_cast<LPARAM>(pair));
  listed = pair[1] == window;
  EXPECT_TRUE(listed);

  // One registered id on the whole machine.
  const UINT probe = RegisterWindowMessageA("calvordaPROBEmessage");
  // The child registered the name in other letter case and wrote its id to the journal; both
  // processes must have got the same number.
  EXPECT_NE(TestSupport::ReadFile(journal).find("ready " + std::to_string(probe)), std::string::npos);
  EXPECT_TRUE(PostMessageA(window, probe, 42, 0));
  Platform::InjectKey(window, 'Q', true);
  Platform::InjectKey(window, 'Q', false);
  // The character is the last entry expected, so once it is there the whole journal can be
  // compared. Q is key 81, and without Shift it becomes the character q, 113.
  ASSERT_TRUE(Eventually([&] { return TestSupport::ReadFile(journal).find("char 113") != std::string::npos; }));
  const std::string seen = TestSupport::ReadFile(journal);
  EXPECT_NE(seen.find("probe 42\nkey 81\nchar 113\n"), std::string::npos) << seen;

  // Default handling of WM_CLOSE destroys the window, and the child answers WM_DESTROY with
  // PostQuitMessage(5), which ends its loop and becomes its exit code.
  EXPECT_TRUE(PostMessageA(window, WM_CLOSE, 0, 0));
  EXPECT_EQ(WaitExit(child), 5u);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(PostMessageA(window, WM_CLOSE, 0, 0));
}

}  // namespace
