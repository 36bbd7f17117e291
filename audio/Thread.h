// Threads owned by an object: created suspended, started by the owner's
// first play, woken from idle by later plays, ended by a stop request and a
// join.
#pragma once

#include <windows.h>

#include <atomic>

// Holds a critical section from construction to destruction.
class CCriticalSectionLock {
 public:
  explicit CCriticalSectionLock(CRITICAL_SECTION* lock) : m_pLock(lock) { EnterCriticalSection(m_pLock); }
  ~CCriticalSectionLock() { LeaveCriticalSection(m_pLock); }
  CCriticalSectionLock(const CCriticalSectionLock&) = delete;
  CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION* m_pLock;
};

class CThreadT {
 public:
  CThreadT() : m_hThread(nullptr), m_dwThreadId(0), m_hWake(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  ~CThreadT() {
    if (m_hThread) CloseHandle(m_hThread);
    CloseHandle(m_hWake);
  }
  CThreadT(const CThreadT&) = delete;
  CThreadT& operator=(const CThreadT&) = delete;

  // Starts the thread the first time, wakes it from idle afterwards.
  void Wake() {
    if (!m_bResumed.exchange(true) && m_hThread) ResumeThread(m_hThread);
    SetEvent(m_hWake);
  }

  // Asks the thread to end and waits until it has.
  void EndThread() {
    if (!m_hThread) return;
    m_bStopRequested = true;
    Wake();
    WaitForSingleObject(m_hThread, INFINITE);
  }

  bool StopRequested() const { return m_bStopRequested; }

 protected:
  // The thread side: sleeps until woken (or the time passes); false when
  // the thread is to end.
  bool WaitForWake(DWORD milliseconds = INFINITE) {
    WaitForSingleObject(m_hWake, milliseconds);
    return !m_bStopRequested;
  }

  HANDLE m_hThread;
  DWORD m_dwThreadId;

 private:
  HANDLE m_hWake;
  std::atomic<bool> m_bResumed{false};
  std::atomic<bool> m_bStopRequested{false};
};

// The owner T provides DWORD ThreadProc().
template <class T>
class CThreadImpl : public CThreadT {
 public:
  CThreadImpl() { m_hThread = CreateThread(nullptr, 0, ThreadStart, this, CREATE_SUSPENDED, &m_dwThreadId); }

 private:
  static DWORD WINAPI ThreadStart(LPVOID parameter) {
    return static_cast<T*>(static_cast<CThreadImpl*>(parameter))->ThreadProc();
  }
};
