// Clocks: hardware clocks, the global frame clock (real or virtual) and the
// local clocks of animated objects.
#pragma once

#include <windows.h>

#include <ctime>

class CTimer {
 public:
  virtual void SetSpeed(float speed);
  virtual float GetSpeed();
  virtual void Update();
  virtual double GetTime() = 0;
  virtual void SetTime(float seconds);
  virtual float GetElapsedTime();
  virtual float GetAverageElapsedTime();
  virtual void SetElapsedTime(float seconds);
  virtual void Pause();
  virtual void Resume();
  // The application deletes the global source through this interface.
  virtual ~CTimer() = default;
};

// 0 real time, 1 virtual time (testing mode); set before the global source
// is first requested.
extern int TimeMode;

// The global frame clock of the current mode, created on first use.
CTimer* GetGlobalTimer();

// Millisecond clock on the multimedia timer (virtual milliseconds of the
// global source in virtual time).
class CMultimediaTimer : public CTimer {
 public:
  CMultimediaTimer();
  void SetSpeed(float speed) override;
  double GetTime() override;
  void SetTime(float seconds) override;

 private:
  DWORD ReadTicks();

  DWORD m_dwBaseTick;
  UINT m_uPeriod;
  float m_fOffset = 0.0f;
  float m_fSpeed = 1.0f;
  // Milliseconds since the base tick, summed from the unsigned 32-bit steps
  // between reads, so neither the counter's wrap nor a long run turns the
  // difference negative.
  DWORD m_dwLastTick;
  ULONGLONG m_ullTicks = 0;
};

// Performance-counter clock.
class CQueryPerformanceTimer : public CTimer {
 public:
  CQueryPerformanceTimer();
  double GetTime() override;
  void SetTime(float seconds) override;

 private:
  LONGLONG ReadCount();

  LONGLONG m_llBaseCount;
  LONGLONG m_llFrequency;
  double m_dSecondsPerCount;
  float m_fOffset = 0.0f;
};

// The real-time global frame clock over an inner hardware clock.
template <class Inner>
class CGlobalRealTimer : public CTimer {
 public:
  CGlobalRealTimer() { m_dLastRawTime = m_Inner.GetTime(); }

  void SetSpeed(float speed) override { m_dSpeed = speed; }
  float GetSpeed() override { return static_cast<float>(m_dSpeed); }

  void Update() override {
    if (m_bPaused) return;
    // The inner time is kept in double precision, so that frame steps stay
    // even over days of running.
    const double raw = m_Inner.GetTime();
    ++m_uFrameCount;
    m_dElapsed = (raw - m_dLastRawTime) * m_dSpeed;
    m_dLastRawTime = raw;
    m_dTime += m_dElapsed;
  }

  double GetTime() override { return m_dTime; }

  void SetTime(float seconds) override {
    m_dElapsed = 0.0;
    m_dTime = seconds;
    m_dAverageBase = seconds;
    m_dLastRawTime = m_Inner.GetTime();
    m_uFrameCount = 0;
    m_dPausedAt = 0.0;
  }

  float GetElapsedTime() override { return static_cast<float>(m_dElapsed); }

  float GetAverageElapsedTime() override {
    if (m_uFrameCount == 0) return 0.0f;
    return static_cast<float>((m_dTime - m_dAverageBase) / m_uFrameCount);
  }

  void SetElapsedTime(float seconds) override { m_dElapsed = seconds; }

  void Pause() override {
    m_bPaused = true;
    m_dElapsed = 0.0;
    m_dPausedAt = m_Inner.GetTime();
  }

  // The time never contains the paused span, so the average over the frames
  // already excludes it; the average base stays where it is.
  void Resume() override {
    m_bPaused = false;
    m_dLastRawTime = m_Inner.GetTime();
  }

 private:
  double m_dSpeed = 1.0;
  double m_dTime = 0.0;
  double m_dLastRawTime;
  double m_dElapsed = 0.0;
  Inner m_Inner;
  double m_dPausedAt = 0.0;
  bool m_bPaused = false;
  UINT m_uFrameCount = 0;
  double m_dAverageBase = 0.0;
};

// The virtual global frame clock: every Update advances it by its step.
class CGlobalDebugTimer : public CTimer {
 public:
  void SetSpeed(float step) override { m_dStep = step; }
  void Update() override { m_dTime += m_dStep; }
  double GetTime() override { return m_dTime; }
  void SetTime(float seconds) override { m_dTime = seconds; }
  float GetElapsedTime() override { return static_cast<float>(m_dStep); }

 private:
  double m_dStep = 0.01f;
  double m_dTime = 0.0;
};

// Per-object clock following the global source at its own speed.
class CLocalTimer : public CTimer {
 public:
  CLocalTimer() : m_pGlobal(GetGlobalTimer()) { m_dLastGlobalTime = m_pGlobal->GetTime(); }

  void SetSpeed(float speed) override;
  float GetSpeed() override { return m_fSpeed; }
  double GetTime() override;
  void SetTime(float seconds) override;
  float GetElapsedTime() override { return m_pGlobal->GetElapsedTime() * m_fSpeed; }
  float GetAverageElapsedTime() override { return m_pGlobal->GetAverageElapsedTime() * m_fSpeed; }

 private:
  float m_fSpeed = 1.0f;
  double m_dTime = 0.0;
  double m_dLastGlobalTime;
  CTimer* m_pGlobal;
};

// Local clock whose speed change applies to the whole span since its last
// read.
class CAdjustableLocalTimer : public CTimer {
 public:
  CAdjustableLocalTimer() : m_pGlobal(GetGlobalTimer()) { m_dLastGlobalTime = m_pGlobal->GetTime(); }

  void SetSpeed(float speed) override { m_fSpeed = speed; }
  float GetSpeed() override { return m_fSpeed; }
  double GetTime() override;
  void SetTime(float seconds) override;
  float GetElapsedTime() override { return m_pGlobal->GetElapsedTime() * m_fSpeed; }

 private:
  float m_fSpeed = 1.0f;
  double m_dTime = 0.0;
  double m_dLastGlobalTime;
  CTimer* m_pGlobal;
};

// Replacements of GetLocalTime and time(NULL) that report the fixed date
// 2022-08-01 01:35:25 plus the virtual seconds in virtual time.
void GetLocalTimeVirtual(SYSTEMTIME* time);
long long GetTimeVirtual();
