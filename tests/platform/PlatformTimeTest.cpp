/*
 * Checks the Windows time functions against known dates and against a clock the tests can steer.
 * Conversions run both ways over a table, while the counter tests set or advance the clock through
 * Platform and compare what the counters then show. Clock settings outlast a test body, so the
 * fixture resets them in TearDown, which also runs after a failed ASSERT. The time zone test
 * changes TZ and puts it back itself.
 */
#include <windows.h>

#include <platform/testing.h>

#include <gtest/gtest.h>

namespace {

class PlatformTime : public testing::Test {
 protected:
  void TearDown() override { Platform::ResetClocks(); }
};

ULONGLONG Ticks(const FILETIME& time) {
  // The high half is widened before the shift, since shifting a 32-bit DWORD by 32 is undefined.
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

struct DateCase {
  SYSTEMTIME time;  // wDayOfWeek is the expected day of the week
  // Units of 100 ns since 1601, so a millisecond is 10000 and a second 10000000.
  ULONGLONG ticks;
};

TEST_F(PlatformTime, SystemTimeAndFileTimeConvertBothWays) {
  const DateCase cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0ULL},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ULL},
      {{2000, 2, 2, 29, 23, 59, 59, 999}, 125963423999990000ULL},
      {{2022, 8, 1, 1, 1, 35, 25, 500}, 133037913255000000ULL},
  };
  for (const DateCase& c : cases) {
    SYSTEMTIME input = c.time;
    input.wDayOfWeek = 6;  // ignored on input
    FILETIME file;
    ASSERT_TRUE(SystemTimeToFileTime(&input, &file)) << c.time.wYear;
    EXPECT_EQ(c.ticks, Ticks(file)) << c.time.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&file, &back));
    // Compares all eight WORD fields at once, which works because SYSTEMTIME has no padding. The
    // weekday must come out computed, not as the 6 fed in.
    EXPECT_EQ(0, std::memcmp(&c.time, &back, sizeof back)) << c.time.wYear << " weekday " << back.wDayOfWeek;
  }
}

TEST_F(PlatformTime, SystemTimeAsFileTimeCountsFrom1601) {
  FILETIME file;
  GetSystemTimeAsFileTime(&file);
  const ULONGLONG seconds = (Ticks(file) - 116444736000000000ULL) / 10000000ULL;
  const ULONGLONG now = static_cast<ULONGLONG>(time(nullptr));
  EXPECT_LE(seconds, now);
  EXPECT_GE(seconds + 2, now);
}

TEST_F(PlatformTime, InvalidDatesAreRefused) {
  // The third number is the weekday and the fourth the day. The last two rows are one past the
  // largest valid hour (23) and millisecond (999).
  const SYSTEMTIME bad[] = {
      {1600, 12, 0, 31, 0, 0, 0, 0},  // before 1601
      {2023, 2, 0, 29, 0, 0, 0, 0},   // no leap day
      {2022, 13, 0, 1, 0, 0, 0, 0},
      {2022, 1, 0, 1, 24, 0, 0, 0},
      {2022, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const SYSTEMTIME& time : bad) {
    FILETIME file;
    EXPECT_FALSE(SystemTimeToFileTime(&time, &file)) << time.wYear << "-" << time.wMonth << "-" << time.wDay;
  }
  // The low half comes first, so this sets the top bit of the 64-bit count, which is negative when
  // read as signed.
  FILETIME negative = {0, 0x80000000u};
  SYSTEMTIME out;
  EXPECT_FALSE(FileTimeToSystemTime(&negative, &out));
}

TEST_F(PlatformTime, MillisecondCounterWrapsAtTwoToThe32) {
  Platform::SetManualClock(true);
  Platform::SetTickCount(0xFFFFFFFFULL - 5);
  const DWORD before = timeGetTime();
  EXPECT_EQ(0xFFFFFFFFu - 5, before);
  EXPECT_EQ(before, GetTickCount());
  // The step is in microseconds: 10 ms on top of 0xFFFFFFFA gives 0x100000004, whose low 32 bits
  // are 4.
  Platform::AdvanceClock(10 * 1000);
  EXPECT_EQ(4u, timeGetTime());
  EXPECT_EQ(10u, timeGetTime() - before);  // unsigned difference survives the wrap
  EXPECT_EQ(0x100000004ULL, GetTickCount64());
}

TEST_F(PlatformTime, ManualClockDrivesBothCounters) {
  Platform::SetManualClock(true);
  LARGE_INTEGER frequency, start, end;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  ASSERT_TRUE(QueryPerformanceCounter(&start));
  const DWORD startMs = timeGetTime();
  Platform::AdvanceClock(1500 * 1000);
  ASSERT_TRUE(QueryPerformanceCounter(&end));
  // 1500 ms is one and a half seconds, hence three halves of the counts per second.
  EXPECT_EQ(frequency.QuadPart * 3 / 2, end.QuadPart - start.QuadPart);
  EXPECT_EQ(1500u, timeGetTime() - startMs);

  Platform::SetManualClock(false);  // runs on from where it stood
  LARGE_INTEGER later;
  ASSERT_TRUE(QueryPerformanceCounter(&later));
  EXPECT_GE(later.QuadPart, end.QuadPart);
}

TEST_F(PlatformTime, SleepCanAdvanceTheManualClock) {
  Platform::SetManualClock(true);
  Platform::SetSleepAdvancesClock(true);
  const DWORD start = timeGetTime();
  for (int i = 0; i < 1000; ++i) Sleep(3600 * 1000);  // a thousand hours, at once
  // 1000 sleeps of 3600000 ms still fit below 2^32 (4294967296), so the difference has not
  // wrapped.
  EXPECT_EQ(3600000000u, timeGetTime() - start);
  Platform::SetSleepAdvancesClock(false);
  Sleep(1);  // waits in real time; the manual clock stands
  EXPECT_EQ(3600000000u, timeGetTime() - start);
}

TEST_F(PlatformTime, PerformanceCounterCanBeMadeUnavailable) {
  LARGE_INTEGER value;
  Platform::SetPerformanceCounterAvailable(false);
  EXPECT_FALSE(QueryPerformanceFrequency(&value));
  EXPECT_FALSE(QueryPerformanceCounter(&value));
  Platform::SetPerformanceCounterAvailable(true);
  EXPECT_TRUE(QueryPerformanceFrequency(&value));
}

TEST_F(PlatformTime, TimerPeriodsFromOneMillisecond) {
  TIMECAPS caps;
  ASSERT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeGetDevCaps(&caps, sizeof caps));
  EXPECT_EQ(1u, caps.wPeriodMin);
  EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeBeginPeriod(caps.wPeriodMin));
  EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeEndPeriod(caps.wPeriodMin));
  EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOCANDO), timeBeginPeriod(0));
}

TEST_F(PlatformTime, LocalTimeFollowsTimeZone) {
  const char* saved = std::getenv("TZ");
  // Copied, because a later setenv may invalidate the storage getenv points at.
  const std::string savedZone = saved ? saved : "";
  time_t zero = 0;
  tm parts;
  setenv("TZ", "UTC", 1);
  // localtime_r need not reread TZ by itself, so tzset follows each setenv.
  tzset();
  localtime_r(&zero, &parts);
  EXPECT_EQ(1970 - 1900, parts.tm_year);
  EXPECT_EQ(0, parts.tm_hour);
  setenv("TZ", "EST5", 1);
  tzset();
  localtime_r(&zero, &parts);
  EXPECT_EQ(1969 - 1900, parts.tm_year);
  EXPECT_EQ(19, parts.tm_hour);
  tm noon = {};
  noon.tm_year = 70;
  noon.tm_mday = 1;
  noon.tm_hour = 12;
  // EST5 is five hours behind UTC, so local noon is 17:00 UTC. tm_mon stays 0, which is January.
  EXPECT_EQ(17 * 3600, mktime(&noon));

  SYSTEMTIME utc, local, again;
  do {  // both read within one hour
    GetSystemTime(&utc);
    GetLocalTime(&local);
    GetSystemTime(&again);
  } while (utc.wHour != again.wHour);
  // Adding 24 keeps the difference positive across midnight: UTC 3 and local 22 give (3 - 22 + 24)
  // % 24 = 5.
  EXPECT_EQ(5, (utc.wHour - local.wHour + 24) % 24);
  setenv("TZ", savedZone.c_str(), 1);
  tzset();
}

}  // namespace
