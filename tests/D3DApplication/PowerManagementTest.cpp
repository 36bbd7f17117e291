// Power management on the simulated machine's power plan, with the clocks
// driven by hand: the display and sleep countdowns, the power-off sequence,
// waking on input, the manager's events and the wallpaper's monitor state.
#include <gtest/gtest.h>
#include <platform/d3d9_testing.h>
#include <platform/power_testing.h>
#include <platform/testing.h>
#include <platform/user_testing.h>

#include <powrprof.h>

#include <vector>

#include "D3DApp.h"
#include "Log.h"
#include "RegistryHelpers.h"

namespace {

// The order is a contract with the fixture: events_ is filled from this array, so index 0 is stop,
// 1 start, 2 restart and 3 power off. Power off has to stay last, because CreateManagerEvents
// leaves it out by dropping the last handle.
const char* const kManagerEvents[] = {
    "Vantorel screensaver manager event stop timer", "Vantorel screensaver manager event start timer",
    "Vantorel screensaver manager event restart timer", "Vantorel screensaver manager event monitor power off"};

// Records the framework's calls for the tests to compare afterwards. Each override either notes
// its argument or counts, and MsgProc still hands the message on, so recording does not change how
// the framework reacts.
class PowerApp : public CD3DApplication {
 public:
  PowerApp() : CD3DApplication("") {}
  HRESULT InitApplication() override {
    // The value is taken at the moment of this call, so a test that wants another mode sets
    // windowed before Create.
    m_bWindowed = windowed;
    return S_OK;
  }
  LRESULT MsgProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    // The wParam values are kept in order of arrival: the tests expect 1 when the monitor goes off
    // and 0 when it comes back.
    if (msg == WM_USER) muteMessages.push_back(wParam);
    return CD3DApplication::MsgProc(hWnd, msg, wParam, lParam);
  }
  void OnMonitorPowerChanged(bool on) override { powerChanges.push_back(on); }
  void OnResumeFromSuspend() override { ++resumes; }
  HRESULT FrameMove() override {
    // The count is raised before the comparison, so closeAfter = 100 closes during the 100th frame
    // and the default 0 is not met by the first frame, which counts as 1. Posting instead of
    // sending lets the current frame finish first.
    if (++frameMoves == closeAfter) PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    return S_OK;
  }

  bool windowed = true;
  int frameMoves = 0;
  int closeAfter = 0;
  std::vector<WPARAM> muteMessages;
  std::vector<bool> powerChanges;
  int resumes = 0;
};

// Empties the thread's queue without waiting. The null window takes messages for all windows of
// the thread, and WM_QUIT too: PeekMessageA reports it like any other message, so the loop removes
// it and goes on.
void PumpMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// A timeout of zero makes this a poll. The manager's events are manual-reset, so looking at one
// does not clear it.
bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// The search resumes one character after each match, so overlapping matches count too: "aa" in
// "aaa" gives 2.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The mask drops the top byte, so white compares equal to 0xFFFFFF whatever that byte holds.
DWORD ScreenPixel() {
  UINT width = 0, height = 0;
  return Platform::D3D9Testing::ScreenImage(0, &width, &height)[0] & 0xFFFFFF;
}

// First in the file: the power clock probes for the performance counter at
// its first use in the process.
TEST(PowerClockWithoutPerformanceCounter, ReadsTheMillisecondCounter) {
  Platform::SetManualClock(true);
  // This has to come before Start, since the clock's choice of counter is made at the first use
  // and later changes would not be noticed.
  Platform::SetPerformanceCounterAvailable(false);
  PowerClock::Start();
  const double start = PowerClock::GetTime();
  Platform::SetTickCount(timeGetTime() + 5000);  // moves the millisecond counter only
  // 5000 ms on the millisecond counter must show up as 5.0 seconds. The tolerance is one
  // millisecond, the step of that counter.
  EXPECT_NEAR(PowerClock::GetTime() - start, 5.0, 1e-3);
  Platform::ResetClocks();
}

// Gives each test an empty log, a default power state, no idle time and a clock that moves only on
// request. Tests set the plan, idle time and events first, because Create looks them up. They then
// alternate AdvanceSeconds with calls to the countdown methods, and read the outcome from the
// application's members, the log and the power record.
class PowerManagement : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log object is shared by the whole process; without this a search could match a line from
    // an earlier test.
    MainLog->m_strText.clear();
    Platform::SetManualClock(true);
    Platform::SetPowerState({});
    Platform::SetIdleTime(0);
    WriteRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Vantorel", "DisableAnalytics", "", true);
  }
  void TearDown() override {
    // A named event exists as long as a handle to it is open, so one left behind could be found by
    // the next test's application.
    for (HANDLE event : events_) CloseHandle(event);
    // Left in the queue, that message could end the message loop of a later test's Run.
    PumpMessages();  // a closed window's WM_QUIT
    Platform::ResetClocks();
  }
  // The screen-saver manager's events, as the manager makes them: stop,
  // start and restart timer, and the power-off event unless left out.
  void CreateManagerEvents(bool withPowerOffEvent, bool powerOffSignalled = false) {
    // Manual-reset and unsignalled at first: once the application sets an event it stays set, so a
    // test can check it later.
    for (const char* name : kManagerEvents) events_.push_back(CreateEventA(nullptr, TRUE, FALSE, name));
    if (!withPowerOffEvent) {
      // With no other handle open, closing this one removes the name from the system, and the
      // application cannot find the event.
      CloseHandle(events_.back());
      events_.pop_back();
    } else if (powerOffSignalled) {
      SetEvent(events_[3]);
    }
  }
  // Timeouts are in seconds. The battery defaults differ from the mains values used here, so
  // reading the wrong pair would show. Changing a copy of the current state keeps its other
  // fields, such as the line status and error codes.
  void SetPlan(ULONG videoAc, ULONG idleAc, ULONG videoDc = 300, ULONG idleDc = 900) {
    Platform::PowerState state = Platform::GetPowerState();
    state.videoTimeoutAc = videoAc;
    state.idleTimeoutAc = idleAc;
    state.videoTimeoutDc = videoDc;
    state.idleTimeoutDc = idleDc;
    Platform::SetPowerState(state);
  }
  // The simulated clock counts microseconds, so 359.0 becomes 359,000,000.
  static void AdvanceSeconds(double seconds) { Platform::AdvanceClock(static_cast<ULONGLONG>(seconds * 1e6)); }
  std::string Log() { return MainLog->GetText(); }
  // Reads the number after the first match; std::stod stops at the first character that cannot
  // belong to it, so the rest of the log does no harm. A missing line gives -1, which no expected
  // idle time comes near. With several applications in one test, the log must be cleared between
  // them.
  double LoggedIdleSeconds() {
    const std::string prefix = "PM: current idle timeout: ";
    const size_t at = Log().find(prefix);
    return at == std::string::npos ? -1.0 : std::stod(Log().substr(at + prefix.size()));
  }

  std::vector<HANDLE> events_;
};

TEST_F(PowerManagement, DisplayTimeoutLessTheIdleTimeSwitchesTheMonitorOffWithTheWholeSequence) {
  CreateManagerEvents(false);  // the countdown runs on the plan
  SetPlan(600, 1800);
  // Four minutes are 240 s, which leaves 600 - 240 = 360 s of the display timeout.
  Platform::SetIdleTime(4 * 60 * 1000);
  PowerApp app;
  app.windowed = false;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_NEAR(LoggedIdleSeconds(), 240.0, 0.5);
  EXPECT_NE(Log().find("PM: VideoTimeoutAc: 600\n"), std::string::npos);
  EXPECT_NE(Log().find("PM: Found m_hMonitorPowerTimerStopEvent\n"), std::string::npos);
  EXPECT_EQ(Log().find("PM: Found m_hMonitorPowerOffEvent\n"), std::string::npos);

  // A white frame on the screen, the frame clock running.
  ASSERT_EQ(app.Render3DEnvironment(), S_OK);
  IDirect3DSurface9* backBuffer = nullptr;
  ASSERT_EQ(app.m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), S_OK);
  // White makes the later check meaningful: a black screen can then come only from the power-off
  // sequence.
  app.m_pd3dDevice->ColorFill(backBuffer, nullptr, 0xFFFFFFFF);
  // GetBackBuffer adds a reference to the surface, which the caller has to give back.
  backBuffer->Release();
  app.PresentFrame();
  ASSERT_EQ(ScreenPixel(), 0xFFFFFFu);

  // The passes bracket the limit of 360 s: at 0 s and 359 s the monitor must stay on, at 361 s it
  // must go off.
  app.MonitorPowerCountdown();
  AdvanceSeconds(359.0);
  app.MonitorPowerCountdown();
  EXPECT_FALSE(app.m_bMonitorOff);
  AdvanceSeconds(2.0);
  app.MonitorPowerCountdown();

  ASSERT_TRUE(app.m_bMonitorOff);
  EXPECT_FALSE(app.m_bActive);
  EXPECT_EQ(ScreenPixel(), 0u) << "a black frame is presented";
  EXPECT_EQ(app.muteMessages, std::vector<WPARAM>{1});
  EXPECT_EQ(Platform::ReadPowerRecord().monitorOffBroadcasts, 1);
  EXPECT_FALSE(Platform::GetPowerState().monitorOn);
  EXPECT_TRUE(IsSet(events_[0])) << "stop timer";
  EXPECT_EQ(app.powerChanges, std::vector<bool>{false});
  // Read after the switch-off, so the comparison below can be exact: a paused clock may not gain
  // even a fraction of the five seconds.
  const double frameTime = app.m_pGlobalTimer->GetTime();
  AdvanceSeconds(5.0);
  app.m_pGlobalTimer->Update();
  EXPECT_EQ(app.m_pGlobalTimer->GetTime(), frameTime) << "the frame clock is paused";

  // The broadcast reached the renderer's own window without a second sequence.
  app.MonitorPowerCountdown();
  const std::string log = Log();
  EXPECT_EQ(Count(log, "PM: sending SC_MONITORPOWER\n"), 1u);
  EXPECT_GT(log.find("SC_MONITORPOWER received.\n"), log.find("PM: sending SC_MONITORPOWER\n"));
  // Sending instead of posting has the close handled before the application object goes out of
  // scope.
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
}

// Windows may send a mouse move although the pointer has not moved, so the position decides. Here
// (100,100) is only remembered, (100,101) counts as activity and refills both countdowns, a
// repeated (100,101) is ignored, and (120,101) wakes the monitor.
TEST_F(PowerManagement, OnlyAMouseMoveToANewPositionAfterTheFirstWakesTheMonitor) {
  CreateManagerEvents(true);
  SetPlan(600, 1800);
  PowerApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  app.Render3DEnvironment();
  Platform::InjectMouseMove(app.m_hWnd, 100, 100);
  PumpMessages();
  EXPECT_FALSE(IsSet(events_[2])) << "the first move never counts";

  // Small values, unlike each other and the full timeouts, show that the move really refills both
  // countdowns and does not mix them up.
  app.m_fMonitorPowerOffCountdown = 5.0f;
  app.m_fSleepCountdown = 7.0f;
  Platform::InjectMouseMove(app.m_hWnd, 100, 101);
  PumpMessages();
  EXPECT_TRUE(IsSet(events_[2])) << "restart timer";
  EXPECT_EQ(app.m_fMonitorPowerOffCountdown, 600.0f);
  EXPECT_EQ(app.m_fSleepCountdown, 1800.0f);

  // The monitor is switched off directly, without running the countdown down, since only waking is
  // under test.
  app.MonitorPowerOff();
  ASSERT_FALSE(app.m_bActive);
  Platform::InjectMouseMove(app.m_hWnd, 100, 101);
  PumpMessages();
  EXPECT_TRUE(app.m_bMonitorOff) << "the same position";
  // Taken while the frame clock is paused; the clock must pass this value after waking.
  const double frameTime = app.m_pGlobalTimer->GetTime();

  Platform::InjectMouseMove(app.m_hWnd, 120, 101);
  PumpMessages();
  EXPECT_FALSE(app.m_bMonitorOff);
  EXPECT_TRUE(app.m_bActive);
  EXPECT_NE(Log().find("PM: monitor power on\n"), std::string::npos);
  EXPECT_EQ(app.muteMessages, (std::vector<WPARAM>{1, 0}));
  EXPECT_TRUE(IsSet(events_[1])) << "start timer";
  AdvanceSeconds(1.0);
  app.m_pGlobalTimer->Update();
  EXPECT_GT(app.m_pGlobalTimer->GetTime(), frameTime) << "the frame clock runs again";
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
}

// Every kind of input has to wake the monitor by itself, so it is switched off again before each
// one. The four log lines counted at the end stand for one wake per message.
TEST_F(PowerManagement, KeysAndButtonsWakeTheMonitor) {
  SetPlan(600, 1800);
  PowerApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  for (UINT message : {WM_KEYDOWN, WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN}) {
    app.MonitorPowerOff();
    if (message == WM_KEYDOWN) {
      Platform::InjectKey(app.m_hWnd, 'A', true);
    } else {
      Platform::InjectMouseButton(app.m_hWnd, message);
    }
    PumpMessages();
    EXPECT_FALSE(app.m_bMonitorOff) << message;
  }
  EXPECT_EQ(Count(Log(), "PM: monitor power on\n"), 4u);
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
}

TEST_F(PowerManagement, SignalledManagerEventSwitchesTheMonitorOffAtOnce) {
  // The event is already set when the application is created. With no idle time and no clock step
  // the full 600 s remain, so the switch-off in the first pass can only come from the event.
  CreateManagerEvents(true, true);
  SetPlan(600, 1800);
  PowerApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_NE(Log().find("PM: Found m_hMonitorPowerOffEvent\n"), std::string::npos);
  app.MonitorPowerCountdown();
  EXPECT_NE(Log().find("PM: m_hMonitorPowerOffEvent is signaling\n"), std::string::npos);
  EXPECT_TRUE(app.m_bMonitorOff);
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
}

TEST_F(PowerManagement, UserIdleLongerThanTheTimeoutSwitchesOffAtTheFirstPass) {
  SetPlan(600, 1800);
  // 700 s idle is already past the 600 s timeout, so the first pass must act without any clock
  // step.
  Platform::SetIdleTime(700 * 1000);
  PowerApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  app.MonitorPowerCountdown();
  EXPECT_TRUE(app.m_bMonitorOff);
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
}

TEST_F(PowerManagement, IdleTimeAndCountdownHoldAtAnyUptime) {
  // One second after boot, and ten seconds before the millisecond counter
  // wraps: the countdown then runs across the wrap.
  CreateManagerEvents(false);
  SetPlan(600, 1800);
  // At 1000 ms of uptime an input 240,000 ms ago lies before zero, so 32-bit times give the right
  // idle time only through an unsigned difference. The second start puts the wrap ten seconds into
  // the 360 s countdown.
  for (ULONGLONG start : {1000ull, 0xFFFFFFFFull - 10000}) {
    SCOPED_TRACE(start);
    // LoggedIdleSeconds takes the first match, so the first round's line must be gone before the
    // second.
    MainLog->m_strText.clear();
    Platform::SetTickCount(start);
    Platform::SetIdleTime(4 * 60 * 1000);
    PowerApp app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    EXPECT_NEAR(LoggedIdleSeconds(), 240.0, 0.5);
    app.MonitorPowerCountdown();
    AdvanceSeconds(359.0);
    app.MonitorPowerCountdown();
    EXPECT_FALSE(app.m_bMonitorOff);
    AdvanceSeconds(2.0);
    app.MonitorPowerCountdown();
    EXPECT_TRUE(app.m_bMonitorOff);
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
    // Removes the closed window's WM_QUIT before the next round creates its application.
    PumpMessages();
  }
}

TEST_F(PowerManagement, SetUpReadsThePlanForTheLineStatus) {
  struct Case {
    const char* name;
    BYTE lineStatus;
    // Error codes the simulated calls fail with; 0 lets them succeed.
    DWORD policiesError, statusError;
    bool disableMonitorSleep;
    int monitorTimeout, sleepTimeout;
    float monitorCountdown, sleepCountdown;
    const char* line;
  };
  // Each countdown is the timeout less the 60 s of idle time: 600 - 60 = 540 and 1800 - 60 = 1740.
  // A timeout of 0 keeps its countdown at 0 and does not fall to -60. Without policies the display
  // gets 1200 s and sleep is off. The "no status" row sets the battery line but expects the mains
  // values, so an unknown line status counts as mains.
  const Case cases[] = {
      {"mains", AC_LINE_ONLINE, 0, 0, false, 600, 1800, 540.0f, 1740.0f, "PM: ACLineStatus: 1\n"},
      {"battery", AC_LINE_OFFLINE, 0, 0, false, 300, 900, 240.0f, 840.0f, "PM: ACLineStatus: 0\n"},
      {"monitor sleep disabled", AC_LINE_ONLINE, 0, 0, true, 0, 1800, 0.0f, 1740.0f,
       "PM: Disabling monitor sleep mode\n"},
      {"no policies", AC_LINE_ONLINE, 5, 0, false, 1200, 0, 1140.0f, 0.0f,
       "PM: GetCurrentPowerPolicies call failed! Error code: 5\n"},
      {"no status", AC_LINE_OFFLINE, 0, 21, false, 600, 1800, 540.0f, 1740.0f,
       "PM: GetSystemPowerStatus call failed! Error code: 21\n"},
  };
  for (const Case& c : cases) {
    MainLog->m_strText.clear();
    SetPlan(600, 1800, 300, 900);
    Platform::PowerState state = Platform::GetPowerState();
    state.acLineStatus = c.lineStatus;
    // Both error codes are written in every round, so a failure from the previous row does not
    // carry over.
    state.policiesError = c.policiesError;
    state.statusError = c.statusError;
    Platform::SetPowerState(state);
    Platform::SetIdleTime(60 * 1000);
    PowerApp app;
    // Has to be set before Create, which works out the timeouts.
    app.m_bDisableMonitorSleep = c.disableMonitorSleep;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    EXPECT_EQ(app.m_nMonitorPowerOffTimeout, c.monitorTimeout) << c.name;
    EXPECT_EQ(app.m_nSleepTimeout, c.sleepTimeout) << c.name;
    EXPECT_NEAR(app.m_fMonitorPowerOffCountdown, c.monitorCountdown, 0.5f) << c.name;
    EXPECT_NEAR(app.m_fSleepCountdown, c.sleepCountdown, 0.5f) << c.name;
    EXPECT_NE(Log().find(c.line), std::string::npos) << c.name << "\n" << Log();
    // The screen-saver flag is expected in every row, so failing power calls must not keep the
    // application from announcing itself.
    BOOL running = FALSE;
    SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    EXPECT_TRUE(running) << c.name;
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  }
}

// Zero means no timeout, not one that has already run out. With an hour of idle time, plain
// subtraction would give -3600 s and both actions would fire at once.
TEST_F(PowerManagement, ZeroTimeoutsRunNoCountdown) {
  SetPlan(0, 0);
  Platform::SetIdleTime(3600 * 1000);
  // Run waits by itself, so its sleeps have to move the manual clock; otherwise no time would pass
  // inside the loop.
  Platform::SetSleepAdvancesClock(true);
  PowerApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_EQ(app.m_fMonitorPowerOffCountdown, 0.0f);
  EXPECT_EQ(app.m_fSleepCountdown, 0.0f);
  app.closeAfter = 100;  // four seconds of frames
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(app.frameMoves, 100);
  EXPECT_EQ(Log().find("PM: sending SC_MONITORPOWER"), std::string::npos);
  EXPECT_EQ(Log().find("PM: executing SetSuspendState"), std::string::npos);
}

TEST_F(PowerManagement, ExpiredSleepCountdownSuspendsThenFallsBackThenGivesUp) {
  struct Case {
    DWORD suspendError, systemPowerStateError;
    int systemPowerStateCalls;
    int sleepTimeoutAfter;
  };
  // In the first case the suspend call works and no second call follows. In the second it fails
  // with 5 and one SetSystemPowerState call takes over. In the third both fail, and the sleep
  // timeout drops to 0 so that sleep is not tried again.
  for (const Case& c : {Case{0, 0, 0, 1800}, Case{5, 0, 1, 1800}, Case{5, 1, 1, 0}}) {
    MainLog->m_strText.clear();
    SetPlan(600, 1800);
    Platform::PowerState state = Platform::GetPowerState();
    state.suspendError = c.suspendError;
    state.systemPowerStateError = c.systemPowerStateError;
    Platform::SetPowerState(state);
    // Calls are counted as differences from this snapshot, so those of earlier rounds do not
    // matter.
    const Platform::PowerRecord before = Platform::ReadPowerRecord();
    PowerApp app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    app.SystemSleepCountdown();
    // With no idle time the full 1800 s remain: nothing may happen at 1799 s, and at 1801 s the
    // sequence must run.
    AdvanceSeconds(1799.0);
    app.SystemSleepCountdown();
    EXPECT_EQ(Log().find("PM: executing SetSuspendState\n"), std::string::npos);
    AdvanceSeconds(2.0);
    app.SystemSleepCountdown();

    const std::string log = Log();
    EXPECT_NE(log.find("PM: executing SetSuspendState\n"), std::string::npos);
    EXPECT_FALSE(app.m_bActive);
    MSG msg;
    // PM_NOREMOVE leaves the message in the queue, so that PumpMessages below can deliver it and
    // close the window.
    EXPECT_TRUE(PeekMessageA(&msg, app.m_hWnd, WM_CLOSE, WM_CLOSE, PM_NOREMOVE)) << "WM_CLOSE posted";
    const Platform::PowerRecord after = Platform::ReadPowerRecord();
    EXPECT_EQ(after.suspendCalls - before.suspendCalls, 1);
    EXPECT_FALSE(after.lastSuspendHibernate);
    EXPECT_EQ(after.systemPowerStateCalls - before.systemPowerStateCalls, c.systemPowerStateCalls);
    // Comparing two truth values checks both directions: the line must be there when the call
    // fails and missing when it works.
    EXPECT_EQ(log.find("PM: SetSuspendState call failed! Error code: 5\n") != std::string::npos,
              c.suspendError != 0);
    // The recorded argument belongs to this round only if a call was made.
    if (c.systemPowerStateCalls) {
      EXPECT_FALSE(after.lastSystemPowerStateSuspend) << "hibernation";
    }
    EXPECT_EQ(log.find("PM: SetSystemPowerState call failed! Error code: 1\n") != std::string::npos,
              c.systemPowerStateError != 0);
    EXPECT_EQ(app.m_nSleepTimeout, c.sleepTimeoutAfter);
    // Must run while app still exists, since it delivers the posted WM_CLOSE to its window.
    PumpMessages();
  }
}

TEST_F(PowerManagement, RunSwitchesTheMonitorOffAndThenEndsAtTheSleepTimeout) {
  // One second for the display and four for sleep, so a single Run passes through both limits and
  // returns by itself.
  SetPlan(1, 4);
  Platform::SetSleepAdvancesClock(true);
  PowerApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_EQ(app.Run(), 0);
  const std::string log = Log();
  EXPECT_LT(log.find("PM: sending SC_MONITORPOWER\n"), log.find("PM: executing SetSuspendState\n"));
  // find gives npos, the largest value, for a missing line, which would satisfy the comparison
  // above; the line's presence therefore needs its own check.
  EXPECT_NE(log.find("PM: executing SetSuspendState\n"), std::string::npos);
  EXPECT_LT(log.find("PM: executing SetSuspendState\n"), log.find("FinalCleanup\n"));
}

// Ten seconds run, five pass while stopped and one more runs, which makes 11 and not 16.
// Differences from start are compared because the clock need not begin at zero.
TEST_F(PowerManagement, PowerClockStandsStillWhileStopped) {
  PowerClock::Start();
  const double start = PowerClock::GetTime();
  AdvanceSeconds(10.0);
  EXPECT_NEAR(PowerClock::GetTime() - start, 10.0, 1e-6);
  PowerClock::Stop();
  AdvanceSeconds(5.0);
  EXPECT_NEAR(PowerClock::GetTime() - start, 10.0, 1e-6);
  PowerClock::Start();
  AdvanceSeconds(1.0);
  EXPECT_NEAR(PowerClock::GetTime() - start, 11.0, 1e-6);
}

// TRUE is the answer that lets a suspend go ahead. Only the resume message may raise the counter,
// so it must stand at 1 after both.
TEST_F(PowerManagement, SuspendQueriesAreAllowedAndResumeIsReported) {
  PowerApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  EXPECT_EQ(SendMessageA(app.m_hWnd, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
  EXPECT_EQ(SendMessageA(app.m_hWnd, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0), TRUE);
  EXPECT_EQ(app.resumes, 1);
  SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
}

// Wallpaper mode: the monitor state as Windows reports it. The window is a
// plain one of the framework's procedure; no device is needed.
class PowerManagementWallpaper : public PowerManagement {
 protected:
  void SetUp() override {
    // The base goes first so that the clock is already driven by hand when the frame clock is
    // resumed below.
    PowerManagement::SetUp();
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = CD3DApplication::WindowProc;
    windowClass.lpszClassName = "Power Test Window";
    // If an earlier test in the process has registered the class, this call fails and the existing
    // registration serves.
    RegisterClassA(&windowClass);
    app_.m_bWallpaperMode = true;
    app_.m_hWnd = CreateWindowExA(0, "Power Test Window", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                  nullptr);
    // Frames run: the first one resumes the frame clock.
    app_.m_pGlobalTimer->Resume();
  }
  void TearDown() override {
    DestroyWindow(app_.m_hWnd);
    // The monitor's state belongs to the simulated machine and outlives the test. The window is
    // gone by now, so the change does not reach it.
    Platform::SetMonitorPower(true);
    PowerManagement::TearDown();
  }
  // Zero stands for success; a notification error alone leads to polling, both together leave no
  // source for the monitor state.
  void SetFailures(DWORD notificationError, DWORD displayDeviceError) {
    Platform::PowerState state = Platform::GetPowerState();
    state.notificationError = notificationError;
    state.displayDeviceError = displayDeviceError;
    Platform::SetPowerState(state);
  }
  PowerApp app_;
};

TEST_F(PowerManagementWallpaper, NotificationsPauseAndResumeTheClocks) {
  // Set by hand as there is no Create, so that the change to false can be seen.
  app_.m_bActive = true;
  app_.SetupPowerManagement();
  EXPECT_NE(Log().find("Register power setting notifications SUCCESSFUL\n"), std::string::npos);
  EXPECT_EQ(app_.m_nMonitorPowerOffTimeout, 0);
  EXPECT_EQ(app_.m_nSleepTimeout, 0);
  const double powerTime = PowerClock::GetTime();
  // The manual clock stands still between these lines, so both base times belong to the same
  // instant.
  app_.m_pGlobalTimer->Update();
  const double frameTime = app_.m_pGlobalTimer->GetTime();

  // The flags are checked without pumping messages, so the notification has to arrive within this
  // call.
  Platform::SetMonitorPower(false);
  EXPECT_NE(Log().find("PBT_POWERSETTINGCHANGE received: Monitor Off\n"), std::string::npos);
  EXPECT_FALSE(app_.m_bMonitorOn);
  EXPECT_FALSE(app_.m_bActive);
  EXPECT_FALSE(app_.CanRender());
  AdvanceSeconds(30.0);
  app_.m_pGlobalTimer->Update();
  EXPECT_EQ(app_.m_pGlobalTimer->GetTime(), frameTime);
  EXPECT_EQ(PowerClock::GetTime(), powerTime);

  Platform::SetMonitorPower(true);
  EXPECT_NE(Log().find("PBT_POWERSETTINGCHANGE received: Monitor On\n"), std::string::npos);
  EXPECT_TRUE(app_.m_bMonitorOn);
  EXPECT_TRUE(app_.m_bActive);
  AdvanceSeconds(1.0);
  app_.m_pGlobalTimer->Update();
  // Of the 31 s that passed since the base times, only the one after the monitor came back may
  // count.
  EXPECT_NEAR(app_.m_pGlobalTimer->GetTime() - frameTime, 1.0, 1e-3);
  EXPECT_NEAR(PowerClock::GetTime() - powerTime, 1.0, 1e-6);
  EXPECT_EQ(app_.powerChanges, (std::vector<bool>{false, true}));
}

TEST_F(PowerManagementWallpaper, FailedRegistrationFallsBackToPollingTheDisplay) {
  SetFailures(ERROR_ACCESS_DENIED, 0);
  app_.m_bActive = true;
  app_.SetupPowerManagement();
  EXPECT_NE(Log().find("Register power setting notifications FAILED\n"), std::string::npos);
  EXPECT_NE(Log().find("Get monitor device handle SUCCESSFUL\n"), std::string::npos);
  app_.CheckMonitorPower();
  EXPECT_TRUE(app_.m_bMonitorOn);

  Platform::SetMonitorPower(false);
  // With no notification registered, the application learns of the change only through this poll.
  app_.CheckMonitorPower();
  EXPECT_FALSE(app_.m_bMonitorOn);
  EXPECT_FALSE(app_.m_bActive);
  EXPECT_NE(Log().find("GetDevicePowerState: Monitor Off\n"), std::string::npos);
  Platform::SetMonitorPower(true);
  app_.CheckMonitorPower();
  EXPECT_TRUE(app_.m_bMonitorOn);
  EXPECT_TRUE(app_.m_bActive);
  EXPECT_NE(Log().find("GetDevicePowerState: Monitor On\n"), std::string::npos);
}

TEST_F(PowerManagementWallpaper, WithoutTheDisplayDeviceNothingIsPolled) {
  SetFailures(ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND);
  app_.SetupPowerManagement();
  EXPECT_NE(Log().find("Get monitor device handle FAILED\n"), std::string::npos);
  Platform::SetMonitorPower(false);
  app_.CheckMonitorPower();
  // With no way to learn the state, the monitor counts as on and the wallpaper keeps running.
  EXPECT_TRUE(app_.m_bMonitorOn);
}

TEST_F(PowerManagementWallpaper, DesktopChildWindowIgnoresPowerMessages) {
  app_.m_bDesktopChild = true;
  app_.SetupPowerManagement();
  // Registration still succeeds, so the missing log line below shows that the window ignores the
  // message, not that none was requested.
  ASSERT_NE(app_.m_hPowerNotify, nullptr);
  Platform::SetMonitorPower(false);
  EXPECT_TRUE(app_.m_bMonitorOn);
  EXPECT_EQ(Log().find("PBT_POWERSETTINGCHANGE"), std::string::npos);
  SendMessageA(app_.m_hWnd, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  EXPECT_EQ(Log().find("SC_MONITORPOWER received."), std::string::npos);
}

}  // namespace
