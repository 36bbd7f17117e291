// The crash path with real processes: a crash in a running renderer writes the
// minidump and relaunches the program with "/SHOWEXCEPTION", whose dialog
// decides whether the log and the dump are mailed to the loopback sink.
#include <gtest/gtest.h>
#include <dbghelp.h>
#include <platform/crash_testing.h>
#include <platform/dialog_testing.h>
#include <platform/user_testing.h>
#include <tlhelp32.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "OutboundSettings.h"
#include "RegistryHelpers.h"
#include "RendererProcess.h"
#include "TestSmtpSink.h"
#include "TestSupport.h"

namespace {

using namespace RendererProcess;
using TestSupport::WaitUntil;

// The test only reads this key, through LastReportTime. The logging switches the later tests
// write, DisableLogging and LogsRootDir, sit one level up under Software\\Vantorel.
const char kProductKey[] = "Software\\Vantorel\\Calvorda 3D Screensaver";

// Six digits without separators, so 7 March 2025 gives "070325". The null time makes
// GetDateFormatA take the current local date, and the result has to match the stored
// LastErrorReportTime character for character.
std::string Today() {
  char today[16] = {};
  GetDateFormatA(0, 0, nullptr, "ddMMyy", today, sizeof(today));
  return today;
}

// GetTempPathA returns the folder with its trailing backslash, so the file name is appended
// directly. NativePath turns the Windows path into one the test's own file functions can open.
std::string DumpPath() {
  char folder[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, folder);
  return Platform::NativePath(std::string(folder) + "minidump.dmp");
}

// An empty string stands for "no report date stored", which is the value the refusal cases compare
// with.
std::string LastReportTime() {
  std::string value;
  ReadRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime", value, true);
  return value;
}

// Reads the journal anew on each call, so WaitForReportProcess can poll it for a dialog shown by
// another process. Journal order is kept: at(0) is the first dialog, back() the latest.
std::vector<Platform::UiJournalEntry> Dialogs() {
  std::vector<Platform::UiJournalEntry> dialogs;
  for (const Platform::UiJournalEntry& entry : Platform::ReadUiJournal()) {
    if (entry.kind == "Dialog") dialogs.push_back(entry);
  }
  return dialogs;
}

// Running processes of the renderer's executable on this test's machine
// root (their PLATFORM_ROOT); other runs on the machine do not count.
int RendererProcesses() {
  const char* root = getenv("PLATFORM_ROOT");
  // The whole "NAME=value" text is built here because the environment is compared entry by entry.
  // Without a root it is "PLATFORM_ROOT=", which matches only a process whose variable is set but
  // empty.
  const std::string ours = std::string("PLATFORM_ROOT=") + (root ? root : "");
  int count = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry;
  // Process32First fails unless the caller has filled in the structure's size.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    // The name only narrows the search. The bystander started below is called "Other
    // Screensaver.exe" and passes this check too, so the environment has to decide.
    if (!strstr(entry.szExeFile, " Screensaver.exe")) continue;
    // This file holds the process's starting environment as NUL-separated entries, hence the '\0'
    // delimiter below. If it cannot be opened, for instance because the process has just ended,
    // the loop reads nothing and the process is not counted.
    std::ifstream environment("/proc/" + std::to_string(entry.th32ProcessID) + "/environ", std::ios::binary);
    for (std::string variable; std::getline(environment, variable, '\0');) {
      if (variable == ours) {
        ++count;
        break;
      }
    }
  }
  CloseHandle(snapshot);
  return count;
}

// Each test follows the same path: choose the dialog's answer, crash a renderer, wait for the
// report process, then look at the sink, the registry and the dump. The answer has to be set
// before the crash, because the dialog opens in a process the test does not start itself. That
// process learns where to send the mail from the registry values written in SetUp.
class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareDataFolder();
    // The sink comes before the relay value because its port is known only once it exists. It is
    // built from options_, so a derived fixture has to change the options before this runs.
    sink_.reset(new TestServers::TestSmtpSink(options_));
    const std::string relay = "127.0.0.1:" + std::to_string(sink_->Port());
    WriteRegistryValue(HKEY_LOCAL_MACHINE, OUTBOUND_SETTINGS_KEY, CRASH_REPORT_RELAY_VALUE, relay, true);
    WriteRegistryValue(HKEY_LOCAL_MACHINE, OUTBOUND_SETTINGS_KEY, CRASH_REPORT_RECIPIENT_VALUE,
                       "crashes@vantorel.example", true);
    WriteRegistryValue(HKEY_LOCAL_MACHINE, OUTBOUND_SETTINGS_KEY, CRASH_REPORT_SENDER_DOMAIN_VALUE,
                       "reports.vantorel.example", true);
    WriteRegistryValue(HKEY_LOCAL_MACHINE, OUTBOUND_SETTINGS_KEY, CRASH_REPORT_SENDER_NAME_VALUE,
                       "Calvorda Crash Reporter", true);
  }

  // Starts a renderer and makes it crash once it shows its window; its exit
  // code.
  DWORD CrashRenderer() {
    // Returns 0 if the renderer does not start or shows no window. The tests expect exit code 1,
    // so a failed set-up cannot pass for a crash.
    Process renderer;
    if (!Start(renderer, RENDERER_PATH, "")) return 0;
    if (!WaitForRendererWindow(GetProcessId(renderer.process))) return 0;
    Platform::CrashTesting::TriggerCrash(GetProcessId(renderer.process));
    return renderer.Wait(20000);
  }

  // Waits for the report process's dialog (the dialog count reaching
  // `dialogs`) and for that process to end; its exit code.
  DWORD WaitForReportProcess(size_t dialogs) {
    // The dialog's journal entry is the only link to the report process, since the crashing
    // renderer launches it. Its process id is therefore available only after the dialog has been
    // recorded.
    if (!WaitUntil([&] { return Dialogs().size() >= dialogs; }, 20000)) return 0;
    // SYNCHRONIZE is needed for the wait and PROCESS_QUERY_INFORMATION for the exit code.
    HANDLE report = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, Dialogs().back().processId);
    if (!report) return 0;
    // Stays the result if the process outlives the wait. Like the 0 of the early returns, it
    // differs from the 1 the tests expect.
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(report, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(report, &code);
    CloseHandle(report);
    return code;
  }

  // Declared before sink_, so it is destroyed after it and outlives the sink built from it.
  TestServers::SmtpSinkOptions options_;
  std::unique_ptr<TestServers::TestSmtpSink> sink_;
};

TEST_F(CrashReportTest, ACrashMailsTheLogAndTheDumpOnceADay) {
  Platform::DialogTesting::AnswerWithCommand(202);
  EXPECT_EQ(CrashRenderer(), 1u);
  EXPECT_EQ(WaitForReportProcess(1), 1u);

  // Dialog 199 as given.
  const Platform::UiJournalEntry dialog = Dialogs().at(0);
  EXPECT_EQ(dialog.caption, "Error");
  EXPECT_EQ(dialog.result, 202);
  EXPECT_NE(dialog.text.find("202 Send Error Report"), std::string::npos);
  EXPECT_NE(dialog.text.find("200 Don't send"), std::string::npos);
  EXPECT_NE(dialog.text.find("We will treat this report as confidencial and anonymous."), std::string::npos);

  // The mail: two parts, the log under the ".txt" name, from the sender name
  // with underscores, to the recipient as envelope sender and recipient.
  const std::vector<TestServers::SmtpMessage> mails = sink_->Messages();
  ASSERT_EQ(mails.size(), 1u);
  const std::string& data = mails[0].data;
  EXPECT_EQ(mails[0].mailFrom, "crashes@vantorel.example");
  EXPECT_NE(data.find("From: Calvorda Crash Reporter <Calvorda_Crash_Reporter@reports.vantorel.example>"),
            std::string::npos);
  EXPECT_NE(data.find("Content-Type: multipart/mixed;"), std::string::npos);
  EXPECT_NE(data.find("filename=\"Calvorda.txt\""), std::string::npos);
  EXPECT_NE(data.find("filename=\"minidump.dmp\""), std::string::npos);
  // The date is stored after a successful send, and it is what the second crash further down runs
  // into.
  EXPECT_EQ(LastReportTime(), Today());

  // The dump: an MDMP with a thread list whose crashing thread has a stack.
  const std::string dump = TestSupport::ReadFile(DumpPath());
  // An ASSERT, because the copy of the header below would read past the end of a shorter file.
  ASSERT_GE(dump.size(), sizeof(MINIDUMP_HEADER));
  MINIDUMP_HEADER header;
  memcpy(&header, dump.data(), sizeof(header));
  EXPECT_EQ(header.Signature, static_cast<ULONG32>(MINIDUMP_SIGNATURE));
  bool crashingThreadHasStack = false, exception = false;
  for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
    MINIDUMP_DIRECTORY entry;
    // The structures are copied out with memcpy because offsets into a string's bytes carry no
    // alignment guarantee. Directory entry i lies i entry sizes after StreamDirectoryRva.
    memcpy(&entry, dump.data() + header.StreamDirectoryRva + i * sizeof(entry), sizeof(entry));
    // A stream has to end inside the file: one at offset 200 with 100 bytes needs a dump of at
    // least 300. The copies below depend on this bound.
    ASSERT_LE(entry.Location.Rva + entry.Location.DataSize, dump.size());
    if (entry.StreamType == ExceptionStream) {
      MINIDUMP_EXCEPTION_STREAM stream;
      memcpy(&stream, dump.data() + entry.Location.Rva, sizeof(stream));
      // 0xC0000005 is the access violation code.
      exception = stream.ExceptionRecord.ExceptionCode == 0xC0000005;
    }
    if (entry.StreamType != ThreadListStream) continue;
    ULONG32 count = 0;
    // A thread list begins with a 32-bit count and the thread records follow it directly. Record t
    // therefore starts at Rva + 4 + t * sizeof(thread).
    memcpy(&count, dump.data() + entry.Location.Rva, sizeof(count));
    for (ULONG32 t = 0; t < count; ++t) {
      MINIDUMP_THREAD thread;
      memcpy(&thread, dump.data() + entry.Location.Rva + sizeof(count) + t * sizeof(thread), sizeof(thread));
      // One listed thread with both a saved context and stack memory is enough to set this.
      if (thread.ThreadContext.DataSize && thread.Stack.Memory.DataSize) crashingThreadHasStack = true;
    }
  }
  EXPECT_TRUE(crashingThreadHasStack);
  EXPECT_TRUE(exception);

  // A second crash the same day ends at once without a relaunch; a renderer
  // of another machine root (another run on this machine) is not ours.
  const std::string bystanderPath = TestSupport::MakeScratchFolder("bystander") + "/Other Screensaver.exe";
  std::filesystem::copy_file("/bin/sleep", bystanderPath);
  char* arguments[] = {const_cast<char*>(bystanderPath.c_str()), const_cast<char*>("60"), nullptr};
  char otherRoot[] = "PLATFORM_ROOT=/nonexistent/other-machine";
  // The child gets exactly this environment and inherits nothing from the test. Both arrays need
  // the closing null pointer.
  char* environment[] = {otherRoot, nullptr};
  pid_t bystander = 0;
  ASSERT_EQ(posix_spawn(&bystander, bystanderPath.c_str(), nullptr, nullptr, arguments, environment), 0);
  EXPECT_EQ(CrashRenderer(), 1u);
  // Checked right after the renderer's exit: a relaunched report process would be counted here,
  // and its dialog would raise the journal's count to 2.
  EXPECT_EQ(RendererProcesses(), 0);
  EXPECT_EQ(Dialogs().size(), 1u);
  kill(bystander, SIGKILL);
  // Collects the killed child, which would otherwise remain as a zombie until the test program
  // ends.
  waitpid(bystander, nullptr, 0);
}

// One way in which a crash ends without a delivered report. `answer` is a plain function pointer,
// which the lambdas below convert to because they capture nothing. `refusingSink` marks the case
// where the user agrees to send but the server turns the message data down.
struct Refusal {
  const char* name;
  void (*answer)();
  bool refusingSink;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case's name
// instead of the raw bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class CrashReportRefusalTest : public CrashReportTest, public ::testing::WithParamInterface<Refusal> {
 protected:
  void SetUp() override {
    // Has to precede the base SetUp, which builds the sink from these options.
    options_.refuseData = GetParam().refusingSink;
    CrashReportTest::SetUp();
  }
};

TEST_P(CrashReportRefusalTest, StoresNoReportDate) {
  GetParam().answer();
  EXPECT_EQ(CrashRenderer(), 1u);
  EXPECT_EQ(WaitForReportProcess(1), 1u);
  // Escape and the close box are recorded with the same result as the "Don't send" button, 200.
  // Only the refused send ends with 202, and it too must leave the date empty, so a failed
  // delivery does not use up the day's report.
  EXPECT_EQ(Dialogs().at(0).result, GetParam().refusingSink ? 202 : 200);
  EXPECT_EQ(LastReportTime(), "");
}

// The last argument turns each case's name into the test's suffix. GoogleTest accepts only
// letters, digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Answers, CrashReportRefusalTest,
    ::testing::Values(Refusal{"DontSend", [] { Platform::DialogTesting::AnswerWithCommand(200); }, false},
                      Refusal{"Escape", [] { Platform::DialogTesting::AnswerWithEscape(); }, false},
                      Refusal{"CloseBox", [] { Platform::DialogTesting::AnswerWithClose(); }, false},
                      Refusal{"RefusedSend", [] { Platform::DialogTesting::AnswerWithCommand(202); }, true}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(CrashReportTest, WithoutALogTheMailHasTheDumpAlone) {
  // Written before the renderer starts, so both it and the report process run with logging
  // disabled.
  WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel", "DisableLogging", "1", true);
  Platform::DialogTesting::AnswerWithCommand(202);
  EXPECT_EQ(CrashRenderer(), 1u);
  EXPECT_EQ(WaitForReportProcess(1), 1u);
  const std::vector<TestServers::SmtpMessage> mails = sink_->Messages();
  ASSERT_EQ(mails.size(), 1u);
  // With a single attachment the mail is not wrapped in a multipart body, unlike the two-part mail
  // of the first test.
  EXPECT_EQ(mails[0].data.find("multipart"), std::string::npos);
  EXPECT_NE(mails[0].data.find("filename=\"minidump.dmp\""), std::string::npos);
  EXPECT_EQ(mails[0].data.find("Calvorda.txt"), std::string::npos);
}

TEST_F(CrashReportTest, ALogUnderLogsRootDirIsFoundByTheReport) {
  std::filesystem::create_directories(Platform::NativePath("C:\\Logs"));
  // Both the crashing renderer and the separate report process have to arrive at this folder. The
  // attached Calvorda.txt below shows that the second one did.
  WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel", "LogsRootDir", "C:\\Logs", true);
  Platform::DialogTesting::AnswerWithCommand(202);
  EXPECT_EQ(CrashRenderer(), 1u);
  EXPECT_EQ(WaitForReportProcess(1), 1u);
  const std::vector<TestServers::SmtpMessage> mails = sink_->Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].data.find("filename=\"Calvorda.txt\""), std::string::npos);
}

TEST_F(CrashReportTest, AnInternalErrorInCreateTakesTheSamePathWithoutADump) {
  // Every device creation fails: InitDevice's check calls the crash callback.
  TestSupport::WriteFile(TestSupport::MachineRoot() + "/Hardware/d3d9-faults.txt",
                         "fail CreateDevice 0x8876086A 20\n");
  Platform::DialogTesting::AnswerWithCommand(202);
  // Started directly instead of through CrashRenderer, which would wait for a window and then
  // trigger a crash of its own. Here the renderer has to end by itself with the same exit code 1.
  Process renderer;
  ASSERT_TRUE(Start(renderer, RENDERER_PATH, ""));
  EXPECT_EQ(renderer.Wait(20000), 1u);
  EXPECT_EQ(WaitForReportProcess(1), 1u);
  EXPECT_NE(ReadLog().find("Error in src\\D3DApplication\\d3dapp, line "), std::string::npos);
  // Empty contents stand for a dump that was not written, and the mail accordingly carries the log
  // alone.
  EXPECT_TRUE(TestSupport::ReadFile(DumpPath()).empty());
  const std::vector<TestServers::SmtpMessage> mails = sink_->Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].data.find("filename=\"Calvorda.txt\""), std::string::npos);
  EXPECT_EQ(mails[0].data.find("minidump.dmp"), std::string::npos);
}

}  // namespace
