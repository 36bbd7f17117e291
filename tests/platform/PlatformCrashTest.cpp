// Fatal signals reaching the unhandled-exception filter, minidumps of this
// process, headless dialog boxes and date formats.
#include <gtest/gtest.h>
#include <dbghelp.h>
#include <platform/crash_testing.h>
#include <platform/dialog_testing.h>
#include <platform/paths.h>
#include <platform/user_testing.h>
#include <windows.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// The filter of the death tests: the exception's code and whether it came
// with the faulting registers.
LONG WINAPI ExitWithCode(EXCEPTION_POINTERS* pointers) {
  // Nonzero Rip and Rsp are taken as proof that the registers of the fault came with the
  // exception.
  const bool context = pointers->ContextRecord->Rip != 0 && pointers->ContextRecord->Rsp != 0;
  // The exit status has room for eight bits, so the code is cut to its low seven: 0xC0000005 &
  // 0x7F is 0x05. Without registers the status is 99, which no death test here expects.
  ExitProcess(context ? pointers->ExceptionRecord->ExceptionCode & 0x7F : 99);
}

LONG WINAPI PassOn(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

// The fault is the point: the sanitizer build is to see the signal, not
// report the division.
__attribute__((no_sanitize("integer-divide-by-zero"))) void DivideByZero() {
  // The volatile operands are loaded at run time. With plain constants the compiler could fold or
  // drop the division, and no fault would occur.
  volatile int zero = 0;
  volatile int seven = 7;
  volatile int result = seven / zero;
  (void)result;
}

TEST(PlatformCrashDeathTest, FatalSignalsReachTheFilterAsExceptions) {
  // The threadsafe style runs the test program afresh for the child instead of carrying on from a
  // bare fork, so threads already running in the parent cannot upset it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The filter is installed inside the statement, so only the child gets it. The write through
  // null arrives as the access violation 0xC0000005 and leaves status 5.
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(ExitWithCode);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
      },
      ::testing::ExitedWithCode(0x05), "");
  // An integer division by zero has the code 0xC0000094; its low seven bits are 0x14, so the child
  // exits with 20.
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(ExitWithCode);
        DivideByZero();
      },
      ::testing::ExitedWithCode(0x94 & 0x7F), "");
  // abort raises a signal by itself, without a faulting instruction, yet it has to reach the
  // filter with registers as well.
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(ExitWithCode);
        abort();
      },
      ::testing::ExitedWithCode(0x15), "");
  // A filter that passes the exception on lets the signal end the process.
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(PassOn);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(PlatformCrashDeathTest, ATriggeredCrashFaultsAtTheMainThreadsNextSleep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The loop has no exit of its own, so status 20 can only come from the filter having seen the
  // division fault.
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(ExitWithCode);
        Platform::CrashTesting::TriggerCrash(GetCurrentProcessId(), Platform::CrashTesting::Fault::DivideByZero);
        for (;;) Sleep(5);
      },
      ::testing::ExitedWithCode(0x94 & 0x7F), "");
}

// Copies a T out of the raw bytes. memcpy is used because a file offset need not be aligned for T.
// The offset is not checked here: offset + sizeof(T) must lie within the bytes, and T must be
// trivially copyable.
template <class T>
T At(const std::string& bytes, size_t offset) {
  T value;
  memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

TEST(PlatformMiniDumpTest, WritesTheStreamsOfThisProcess) {
  const std::string path = TestSupport::MakeScratchFolder("dump") + "/test.dmp";
  HANDLE file = CreateFileA(Platform::WindowsPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A process id that does not belong to the handle is refused. The same file handle is used again
  // below, so the refused call must leave nothing in front of the header.
  EXPECT_FALSE(MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId() + 1, file, MiniDumpNormal, nullptr,
                                 nullptr, nullptr));
  ASSERT_TRUE(MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, nullptr, nullptr,
                                nullptr));
  // The file was opened without sharing and is closed before it is read back by its path.
  CloseHandle(file);

  const std::string dump = TestSupport::ReadFile(path);
  const MINIDUMP_HEADER header = At<MINIDUMP_HEADER>(dump, 0);
  EXPECT_EQ(header.Signature, static_cast<ULONG32>(MINIDUMP_SIGNATURE));
  // Only the low word holds the format's version; the high word is left to the implementation.
  EXPECT_EQ(header.Version & 0xFFFF, static_cast<ULONG32>(MINIDUMP_VERSION));
  ASSERT_EQ(header.NumberOfStreams, 3u);  // no exception stream without an exception
  // Collects the stream types in directory order, so the comparison at the end checks the order as
  // well as the set.
  std::vector<ULONG32> types;
  for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
    // The directory is an array of 12-byte entries, so the third one starts 24 bytes after
    // StreamDirectoryRva.
    const MINIDUMP_DIRECTORY entry =
        At<MINIDUMP_DIRECTORY>(dump, header.StreamDirectoryRva + i * sizeof(MINIDUMP_DIRECTORY));
    // This stops the test before a stream that runs past the end of the file is read, since At
    // does no such check.
    ASSERT_LE(entry.Location.Rva + entry.Location.DataSize, dump.size());
    types.push_back(entry.StreamType);
    if (entry.StreamType == ThreadListStream) {
      const ULONG32 count = At<ULONG32>(dump, entry.Location.Rva);
      ASSERT_GE(count, 1u);
      bool current = false;
      for (ULONG32 t = 0; t < count; ++t) {
        // The records follow the 4-byte count directly, without padding.
        const MINIDUMP_THREAD thread = At<MINIDUMP_THREAD>(dump, entry.Location.Rva + 4 + t * sizeof(MINIDUMP_THREAD));
        // Only the calling thread is required to have a saved stack; other threads may be listed
        // without affecting the result.
        if (thread.ThreadId == GetCurrentThreadId()) current = thread.Stack.Memory.DataSize > 0;
      }
      EXPECT_TRUE(current);
    } else if (entry.StreamType == ModuleListStream) {
      EXPECT_GE(At<ULONG32>(dump, entry.Location.Rva), 1u);
    } else if (entry.StreamType == SystemInfoStream) {
      const MINIDUMP_SYSTEM_INFO info = At<MINIDUMP_SYSTEM_INFO>(dump, entry.Location.Rva);
      EXPECT_EQ(info.MajorVersion, 10u);
      EXPECT_EQ(info.BuildNumber, 19045u);
    }
  }
  EXPECT_EQ(types, (std::vector<ULONG32>{ThreadListStream, ModuleListStream, SystemInfoStream}));
}

// The dialog procedure of these tests. lParam of WM_INITDIALOG must point to an int, which counts
// the initialisations. A command ends the dialog with its own id, except 7, which is left
// unanswered.
INT_PTR CALLBACK EndWithTheCommand(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    *reinterpret_cast<int*>(lParam) += 1;
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) != 7) EndDialog(dialog, LOWORD(wParam));
  // 1000 differs from the ids of the commands used here, so a close can be told from Escape, which
  // arrives as IDCANCEL.
  if (message == WM_CLOSE) EndDialog(dialog, 1000);
  return FALSE;
}

// One way to answer the dialog. The answer runs before the dialog opens, and result is what
// DialogBoxParamA must then return.
struct DialogCase {
  const char* name;
  void (*answer)();
  INT_PTR result;
};

class PlatformDialogTest : public ::testing::TestWithParam<DialogCase> {};

TEST_P(PlatformDialogTest, TheAnswerReachesTheProcedure) {
  Platform::ClearUiJournal();
  // The answer has to be set up first, because DialogBoxParamA returns only when the dialog is
  // over.
  GetParam().answer();
  int initialised = 0;
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(300), nullptr, EndWithTheCommand,
                            reinterpret_cast<LPARAM>(&initialised)),
            GetParam().result);
  EXPECT_EQ(initialised, 1);
  const std::vector<Platform::UiJournalEntry> journal = Platform::ReadUiJournal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].kind, "Dialog");
  EXPECT_EQ(journal[0].caption, "Question");
  // The journal gives a button per line, its id before its caption.
  EXPECT_EQ(journal[0].text, "1 Yes, please\n7 No");
  EXPECT_EQ(journal[0].result, GetParam().result);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DialogCase.
void PrintTo(const DialogCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Answers, PlatformDialogTest,
    ::testing::Values(DialogCase{"Button", [] { Platform::DialogTesting::AnswerWithCommand(1); }, 1},
                      DialogCase{"Escape", [] { Platform::DialogTesting::AnswerWithEscape(); }, IDCANCEL},
                      DialogCase{"CloseBox", [] { Platform::DialogTesting::AnswerWithClose(); }, 1000},
                      // The procedure ignores this button: the dialog stays, nothing ends it.
                      DialogCase{"Ignored", [] { Platform::DialogTesting::AnswerWithCommand(7); }, -1}),
    [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

TEST(PlatformDialogTemplateTest, MissingOrMalformedTemplatesAreRefused) {
  // lParam is 0 here, so the procedure must never see WM_INITDIALOG: it would write through a null
  // pointer.
  EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(301), nullptr, EndWithTheCommand, 0), -1);
  Platform::DialogTesting::DialogTemplate layout;
  EXPECT_FALSE(Platform::DialogTesting::ParseDialogTemplate("Caption=X\n", layout));  // no size
  EXPECT_FALSE(Platform::DialogTesting::ParseDialogTemplate("Size=1, 2\nStyle=WS_NOSUCH\n", layout));
  // This control stops after its position; the accepted one below also has a width, a height and a
  // text.
  EXPECT_FALSE(Platform::DialogTesting::ParseDialogTemplate("Size=1, 2\nControl=1, Button, 0, 1, 2\n", layout));
  // Style names and plain numbers can be mixed, 0x40 being DS_SETFONT. The text is the whole rest
  // of the line, so its comma stays, and the two characters \n become a line break.
  ASSERT_TRUE(Platform::DialogTesting::ParseDialogTemplate(
      "Size=211, 86\nStyle=WS_POPUP | 0x40\nControl=5, Static, SS_LEFT, 1, 2, 3, 4, a, b\\nc\n", layout));
  EXPECT_EQ(layout.style, static_cast<DWORD>(WS_POPUP | DS_SETFONT));
  ASSERT_EQ(layout.controls.size(), 1u);
  EXPECT_EQ(layout.controls[0].text, "a, b\nc");
  EXPECT_EQ(layout.controls[0].cy, 4);
}

TEST(PlatformDateFormatTest, PicturesAndSizes) {
  const SYSTEMTIME date = {2026, 3, 2, 5, 14, 0, 0, 0};  // Tuesday, 5 March 2026
  const struct {
    const char* picture;
    const char* text;
  } cases[] = {{"ddMMyy", "050326"},       {"d/M/y", "5/3/26"},        {"dddd, MMMM d", "Tuesday, March 5"},
               {"ddd MMM yyyy", "Tue Mar 2026"}, {"'day' d''s", "day 5's"}};
  for (const auto& c : cases) {
    char text[64] = {};
    // The result counts the terminator: "050326" gives 7.
    EXPECT_EQ(GetDateFormatA(0, 0, &date, c.picture, text, sizeof(text)), static_cast<int>(strlen(c.text)) + 1);
    EXPECT_STREQ(text, c.text) << c.picture;
  }
  char small[4] = {};
  // A null buffer of size 0 asks for the size needed. With four bytes for the same seven, the call
  // fails instead of cutting the text.
  EXPECT_EQ(GetDateFormatA(0, 0, &date, "ddMMyy", nullptr, 0), 7);
  EXPECT_EQ(GetDateFormatA(0, 0, &date, "ddMMyy", small, sizeof(small)), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
