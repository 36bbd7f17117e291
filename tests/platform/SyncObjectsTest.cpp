// Events, mutexes, waits on several objects, critical sections, interlocked.
#include <windows.h>

#include <gtest/gtest.h>
#include <platform/testing.h>

#include <atomic>
#include <vector>

namespace {

TEST(PlatformSyncEvents, AutoResetReleasesOneWaitManualStaysSet) {
  struct Case {
    BOOL manual;
    // What a second wait gives after one SetEvent: an auto-reset event was used up by the first
    // wait, a manual-reset one is still set.
    DWORD secondWait;
  };
  for (const Case& c : {Case{FALSE, WAIT_TIMEOUT}, Case{TRUE, WAIT_OBJECT_0}}) {
    SCOPED_TRACE(c.manual);
    HANDLE event = CreateEventA(nullptr, c.manual, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
    // Resetting succeeds in both cases, even though the auto-reset event is already unset here.
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
  }
  HANDLE initiallySet = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_OBJECT_0);
  CloseHandle(initiallySet);
}

struct Waiter {
  HANDLE event;
  // Atomic because the test reads it while the waiting thread may be about to write it.
  std::atomic<bool> woke{false};
};

// The wait result becomes the thread's exit code, so the test can read it after the join.
DWORD WINAPI WaitOnEvent(LPVOID parameter) {
  auto* waiter = static_cast<Waiter*>(parameter);
  const DWORD result = WaitForSingleObject(waiter->event, INFINITE);
  waiter->woke = true;
  return result;
}

TEST(PlatformSyncEvents, SetEventWakesAThreadWaitingWithoutLimit) {
  Waiter waiter;
  waiter.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitOnEvent, &waiter, 0, nullptr);
  // A timeout here means the thread has not ended, so its endless wait has not returned early. The
  // wait on the thread further down also keeps waiter, a local, alive until the thread is done
  // with it.
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  EXPECT_FALSE(waiter.woke);
  SetEvent(waiter.event);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // Starts at 1 because the expected WAIT_OBJECT_0 is 0; a call that left code untouched would
  // then show up.
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  // The auto-reset event was consumed by the waiter.
  EXPECT_EQ(WaitForSingleObject(waiter.event, 0), WAIT_TIMEOUT);
  CloseHandle(thread);
  CloseHandle(waiter.event);
}

TEST(PlatformSyncEvents, NamesOpenTheSameObject) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "Calvorda.TestEvent");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Asks for an auto-reset event that starts set, the opposite of the first call on both counts,
  // so the waits below can tell whose settings hold.
  HANDLE again = CreateEventA(nullptr, FALSE, TRUE, "Calvorda.TestEvent");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Calvorda.TestEvent");
  ASSERT_NE(opened, nullptr);
  // Each open gives its own handle value, though both lead to one object, as the SetEvent through
  // opened shows on first and again.
  EXPECT_NE(opened, first);
  // The existing event keeps its own kind and state.
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
  SetEvent(opened);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);  // manual reset

  // A mutex cannot take an event's name.
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Calvorda.TestEvent"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Calvorda.TestEvent"), nullptr);

  CloseHandle(first);
  CloseHandle(again);
  CloseHandle(opened);
  // The name goes with the last handle.
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "Calvorda.TestEvent"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(PlatformSyncEvents, AnIgnoredNameNeverLooksSetToTheProcess) {
  Platform::IgnoreEventsNamed("Calvorda.DeafEvent");
  // Created while its name is ignored, so neither the initial TRUE nor the later SetEvent is
  // visible to a wait. The setting is changed before the waits, so it is the state at creation
  // that counts.
  HANDLE deaf = CreateEventA(nullptr, TRUE, TRUE, "Calvorda.DeafEvent");
  HANDLE heard = CreateEventA(nullptr, TRUE, TRUE, "Calvorda.HeardEvent");
  Platform::IgnoreEventsNamed("");
  ASSERT_NE(deaf, nullptr);
  ASSERT_NE(heard, nullptr);
  SetEvent(deaf);
  EXPECT_EQ(WaitForSingleObject(deaf, 0), WAIT_TIMEOUT);
  HANDLE both[] = {deaf, heard};
  // The answer is the index of the set handle: deaf in slot 0 is passed over and heard in slot 1
  // gives WAIT_OBJECT_0 + 1. Waiting for both must time out, as deaf does not count as set.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(deaf);
  CloseHandle(heard);
  // Made again once the process stopped ignoring it, the name is heard.
  HANDLE again = CreateEventA(nullptr, TRUE, TRUE, "Calvorda.DeafEvent");
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
  CloseHandle(again);
}

// Tries once without blocking and hands the wait result back as the exit code. It does not release
// the mutex, so a successful try leaves the mutex owned by a thread that then ends.
DWORD WINAPI TryTakeMutex(LPVOID parameter) {
  return WaitForSingleObject(static_cast<HANDLE>(parameter), 0);
}

// Tells whether the mutex is free for someone else. A mutex belongs to a thread and lets its owner
// in again, so asking from the calling thread would succeed even while it is held. The endless
// wait is fine, since the other thread only polls.
DWORD TakeFromOtherThread(HANDLE mutex) {
  HANDLE thread = CreateThread(nullptr, 0, TryTakeMutex, mutex, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

TEST(PlatformSyncMutexes, OwnerReentersOthersWaitUntilFullyReleased) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursion 2
  EXPECT_EQ(TakeFromOtherThread(mutex), WAIT_TIMEOUT);
  // Drops the count from 2 to 1, so the other thread is still kept out; the next release brings it
  // to 0 and frees the mutex. A third has nothing left to give back and fails.
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(TakeFromOtherThread(mutex), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  // The other thread takes it and ends without releasing it.
  EXPECT_EQ(TakeFromOtherThread(mutex), WAIT_OBJECT_0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST(PlatformSyncMutexes, OpeningAnExistingNameDoesNotTakeOwnership) {
  HANDLE created = CreateMutexA(nullptr, FALSE, "Calvorda.TestMutex");
  HANDLE second = CreateMutexA(nullptr, TRUE, "Calvorda.TestMutex");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The TRUE passed for initial ownership has no effect on a mutex that already exists, so this
  // thread has nothing to release and the other thread can take it.
  EXPECT_FALSE(ReleaseMutex(second));
  EXPECT_EQ(TakeFromOtherThread(created), WAIT_OBJECT_0);
  CloseHandle(created);
  CloseHandle(second);
}

TEST(PlatformSyncWaits, AnyAnswersTheFirstSignalledIndexAllNeedsEvery) {
  HANDLE events[3];
  for (HANDLE& event : events) event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(events[2]);
  SetEvent(events[1]);
  // Events 2 and 1 are both set, 2 first, yet the answer is index 1: the lowest set index wins,
  // not the earliest SetEvent. Manual reset keeps both set for the next wait.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  // Event 0 is still unset, so waiting for all runs out its 10 ms.
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 10), WAIT_TIMEOUT);
  SetEvent(events[0]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_OBJECT_0);
  for (HANDLE event : events) CloseHandle(event);
}

TEST(PlatformSyncWaits, WaitAllTakesAutoResetEventsOnlyTogether) {
  HANDLE events[2] = {CreateEventA(nullptr, FALSE, TRUE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0);  // not consumed by the failed wait
  SetEvent(events[0]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_OBJECT_0);
  // The successful wait for all reset both events together, so not even one is left for a wait for
  // any.
  EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE event : events) CloseHandle(event);
}

TEST(PlatformSyncWaits, BadHandlesAndCountsFail) {
  HANDLE bogus = reinterpret_cast<HANDLE>(0x7777);
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(0, &event, FALSE, 0), WAIT_FAILED);
  // One handle more than a single wait accepts. The handle itself is valid, so the failure comes
  // from the count.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event);
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(many.size()), many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetEvent(bogus));
  CloseHandle(event);
}

// Two counters for two ways of sharing: plain is guarded by lock, atomic is changed through
// interlocked calls outside it.
struct Shared {
  CRITICAL_SECTION lock;
  long plain = 0;
  volatile LONG atomic = 0;
};

DWORD WINAPI AddMany(LPVOID parameter) {
  auto* shared = static_cast<Shared*>(parameter);
  for (int i = 0; i < 20000; ++i) {
    EnterCriticalSection(&shared->lock);
    // The same thread may enter again, but each entry needs its own leave; with one too few, the
    // other threads would block for good.
    EnterCriticalSection(&shared->lock);  // recursive entry
    ++shared->plain;
    LeaveCriticalSection(&shared->lock);
    LeaveCriticalSection(&shared->lock);
    InterlockedIncrement(&shared->atomic);
  }
  return 0;
}

TEST(PlatformSyncCriticalSection, GuardsSharedCountsAcrossThreads) {
  Shared shared;
  InitializeCriticalSection(&shared.lock);
  HANDLE threads[4];
  for (HANDLE& thread : threads) thread = CreateThread(nullptr, 0, AddMany, &shared, 0, nullptr);
  // All four threads must end before the counts are read and before shared, a local, goes away. 4
  // threads of 20000 rounds make 80000; lost updates would give less.
  EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(shared.plain, 80000);
  EXPECT_EQ(shared.atomic, 80000);
  // Balanced entries and leaves bring the count back to 0, so the try below can succeed at once.
  EXPECT_EQ(shared.lock.RecursionCount, 0);
  EXPECT_TRUE(TryEnterCriticalSection(&shared.lock));
  EXPECT_EQ(shared.lock.OwningThread, GetCurrentThreadId());
  LeaveCriticalSection(&shared.lock);
  DeleteCriticalSection(&shared.lock);
  for (HANDLE thread : threads) CloseHandle(thread);
}

// Increment and decrement return the new value, while the exchange calls return the old one. The
// value runs 5, 6, 5, 9, 12, stays 12 when the comparand 0 does not match, then becomes 1.
TEST(PlatformSyncInterlocked, ResultsFollowTheWindowsConventions) {
  volatile LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 0), 12);  // no match: unchanged
  EXPECT_EQ(value, 12);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
  EXPECT_EQ(value, 1);
  int a = 0, b = 0;
  PVOID volatile pointer = &a;
  // The last argument is the comparand: pointer holds &a, so it becomes &b and the old &a is
  // returned, which is why the next exchange returns &b.
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &b, &a), &a);
  EXPECT_EQ(InterlockedExchangePointer(&pointer, nullptr), &b);
}

}  // namespace
