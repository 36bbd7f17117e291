// Threads: suspended start, join by wait, exit codes, self-suspension.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Counter {
  std::atomic<int> runs{0};
  DWORD seenId = 0;
};

DWORD WINAPI CountRun(LPVOID parameter) {
  auto* counter = static_cast<Counter*>(parameter);
  counter->seenId = GetCurrentThreadId();
  // Raised last, after seenId is stored, so a nonzero count means the thread is done with the
  // counter. The test that has closed its thread handle relies on this to let its local counter
  // go.
  ++counter->runs;
  return 42;
}

TEST(PlatformSyncThreads, SuspendedThreadRunsOnlyAfterResume) {
  Counter counter;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, CountRun, &counter, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  // Created suspended, the thread must still be waiting after 30 ms with no run counted.
  EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
  EXPECT_EQ(counter.runs, 0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));

  // Returns the suspend count from before the call: 1 means this resume brought it to 0 and the
  // thread may run.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(counter.runs, 1);
  EXPECT_EQ(counter.seenId, id);
  EXPECT_EQ(GetThreadId(thread), id);
  EXPECT_NE(id, GetCurrentThreadId());
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  // A finished thread stays signalled; resuming it changes nothing.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(ResumeThread(thread), 0u);
  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(PlatformSyncThreads, SuspensionsOfAnUnstartedThreadCount) {
  Counter counter;
  HANDLE thread = CreateThread(nullptr, 0, CountRun, &counter, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  // The count goes from 1 to 2, and the old 1 is returned. The first resume returns 2 and leaves
  // 1, so the thread still waits; the second returns 1 and starts it.
  EXPECT_EQ(SuspendThread(thread), 1u);
  EXPECT_EQ(ResumeThread(thread), 2u);
  EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(counter.runs, 1);
  CloseHandle(thread);
}

struct SelfSuspend {
  HANDLE self = nullptr;
  HANDLE ready = nullptr;
  // 1 just before the thread suspends itself, 2 once it has run on.
  std::atomic<int> phase{0};
};

DWORD WINAPI SuspendItself(LPVOID parameter) {
  auto* state = static_cast<SelfSuspend*>(parameter);
  state->phase = 1;
  SetEvent(state->ready);
  SuspendThread(state->self);
  state->phase = 2;
  return 0;
}

TEST(PlatformSyncThreads, ThreadSuspendsItselfUntilResumed) {
  SelfSuspend state;
  state.ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Started suspended so that state.self is stored before the thread reads it to suspend itself.
  state.self = CreateThread(nullptr, 0, SuspendItself, &state, CREATE_SUSPENDED, nullptr);
  ResumeThread(state.self);
  // The thread sets ready before it calls SuspendThread, so this wait may end too early for a
  // resume to count. One ResumeThread could be lost, hence the loop below.
  ASSERT_EQ(WaitForSingleObject(state.ready, INFINITE), WAIT_OBJECT_0);
  // Resume until the thread has really gone past its suspension.
  while (WaitForSingleObject(state.self, 5) == WAIT_TIMEOUT) ResumeThread(state.self);
  EXPECT_EQ(state.phase, 2);
  CloseHandle(state.self);
  CloseHandle(state.ready);
}

DWORD WINAPI Nothing(LPVOID) { return 7; }

TEST(PlatformSyncThreads, ClosingTheHandleDoesNotStopTheThread) {
  Counter counter;
  HANDLE thread = CreateThread(nullptr, 0, CountRun, &counter, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  CloseHandle(thread);
  HANDLE other = CreateThread(nullptr, 0, Nothing, nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
  CloseHandle(other);
  while (counter.runs == 0) Sleep(1);
  EXPECT_EQ(counter.runs, 1);
}

TEST(PlatformSyncThreads, BadArgumentsFail) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  // Failure is -1 as a DWORD, because 0 is a valid answer: the earlier count of a thread that was
  // not suspended.
  EXPECT_EQ(ResumeThread(reinterpret_cast<HANDLE>(0x12345)), static_cast<DWORD>(-1));
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(ResumeThread(event), static_cast<DWORD>(-1));  // not a thread
  CloseHandle(event);
}

}  // namespace
