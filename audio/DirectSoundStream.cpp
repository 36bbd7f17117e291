// The ring buffer of a music stream and its watcher thread.
#include "DirectSoundStream.h"

#include "DirectSound.h"

#include <Log.h>

#include <cstring>

// Streams sound through a looping DirectSound buffer used as a ring and notices when the written
// data has run out. Create makes the ring, AddSoundData copies chunks in behind m_dwWriteOffset,
// and Play starts the buffer and wakes the watcher in ThreadProc. The watcher compares elapsed
// time with m_dwBytesWritten and stops the buffer once everything has been heard. Both sides work
// under m_pLock, which may belong to the owner and must then outlive the stream.
DirectSoundStream::DirectSoundStream(CRITICAL_SECTION* lock)
    : m_pSoundBuffer(nullptr),
      m_Caps{},
      m_Desc{},
      m_Format{},
      m_dwWriteOffset(0),
      m_uSavedVolume(0),
      m_bMuted(false),
      m_bEnded(false),
      m_dwBytesWritten(0),
      m_dwStartTime(0),
      m_iState(0),
      m_pLock(lock ? lock : &m_OwnLock) {
  // Initialised even when the owner's lock is in use, because the destructor deletes it in either
  // case.
  InitializeCriticalSection(&m_OwnLock);
}

DirectSoundStream::~DirectSoundStream() {
  // The watcher uses both the buffer and the lock, so it is ended before either goes away.
  EndThread();
  m_pSoundBuffer.Reset();
  DeleteCriticalSection(&m_OwnLock);
}

bool DirectSoundStream::Create(IDirectSound8* device, const WAVEFORMATEX& format) {
  Guard guard(m_pLock);
  m_Format = format;
  m_Desc.dwSize = sizeof(DSBUFFERDESC);
  m_Desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2;
  // Three seconds of sound: at 176400 bytes per second the ring holds 529200 bytes.
  m_Desc.dwBufferBytes = 3 * m_Format.nAvgBytesPerSec;
  // Points at the stream's own copy of the format, so the description does not depend on the
  // caller's structure after this call.
  m_Desc.lpwfxFormat = &m_Format;
  m_Desc.guid3DAlgorithm = DS3DALG_DEFAULT;
  HRESULT hr = device->CreateSoundBuffer(&m_Desc, m_pSoundBuffer.Out(), nullptr);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "pDirectSound->CreateSoundBuffer FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  m_Caps.dwSize = sizeof(DSBCAPS);
  // The size DirectSound reports is what the offset arithmetic uses from here on.
  hr = m_pSoundBuffer->GetCaps(&m_Caps);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pSoundBuffer->GetCaps FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  m_iState = 1;
  return true;
}

DWORD DirectSoundStream::GetAvailableSize() {
  Guard guard(m_pLock);
  if (!m_pSoundBuffer) return 0;
  DWORD play = 0;
  HRESULT hr = m_pSoundBuffer->GetCurrentPosition(&play, nullptr);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pSoundBuffer->GetCurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return 0;
  }
  // The free part runs from the write offset round to the play position. In a ring of 529200
  // bytes, writing at 400000 and playing at 100000 leaves 229200; with the two swapped, the next
  // line gives 300000. Adding the size first keeps the unsigned sum from going below zero.
  if (play < m_dwWriteOffset) return m_Caps.dwBufferBytes + play - m_dwWriteOffset;
  if (m_dwWriteOffset < play) return play - m_dwWriteOffset;
  return m_Caps.dwBufferBytes;
}

bool DirectSoundStream::AddSoundData(const BYTE* data, DWORD length) {
  Guard guard(m_pLock);
  if (!m_pSoundBuffer || !data || length == 0) return false;
  // A chunk is taken whole or not at all, so unplayed data is not overwritten and the caller can
  // offer it again later. GetAvailableSize enters the lock a second time, which a critical section
  // allows its owner.
  if (GetAvailableSize() < length) {
    LogPrintf(MainLog, "DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
    return false;
  }
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  HRESULT hr = m_pSoundBuffer->Lock(m_dwWriteOffset, length, &p1, &n1, &p2, &n2, 0);
  if (hr == DSERR_BUFFERLOST) {
    m_pSoundBuffer->Restore();
    hr = m_pSoundBuffer->Lock(m_dwWriteOffset, length, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR);
  }
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pSoundBuffer->Lock FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  std::memcpy(p1, data, n1);
  // Lock returns a second region when the chunk crosses the end of the ring. A chunk of 50000
  // bytes at offset 500000 of 529200 splits into 29200 and 20800, and the next write offset
  // becomes 20800.
  if (p2 && n2) std::memcpy(p2, data + n1, n2);
  hr = m_pSoundBuffer->Unlock(p1, n1, p2, n2);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pSoundBuffer->Unlock FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  m_dwBytesWritten += length;
  m_dwWriteOffset = (m_dwWriteOffset + length) % m_Caps.dwBufferBytes;
  return true;
}

// Data should be added first: with m_dwBytesWritten at 0 the watcher ends playback on its next
// pass. The buffer itself loops without end, and only the watcher or Stop halts it.
bool DirectSoundStream::Play() {
  {
    Guard guard(m_pLock);
    if (!m_pSoundBuffer) {
      LogPrintf(MainLog, "DirectSoundStream == Can't play!\n");
      return false;
    }
    HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
    if (FAILED(hr)) {
      LogPrintf(MainLog, "m_pSoundBuffer->Play FAILED: %x\n", static_cast<unsigned>(hr));
      return false;
    }
    m_bEnded = false;
    m_dwStartTime = timeGetTime();
    m_iState = 2;
  }
  Wake();
  return true;
}

// Puts the play position, write offset and byte count back to 0 together, so that the next data
// starts a fresh ring. If a DirectSound call fails, these fields and m_iState keep their values.
bool DirectSoundStream::StopLocked() {
  HRESULT hr = m_pSoundBuffer->Stop();
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pSoundBuffer->Stop FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  hr = m_pSoundBuffer->SetCurrentPosition(0);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pSoundBuffer->SetCurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  m_iState = 1;
  m_dwWriteOffset = 0;
  m_dwBytesWritten = 0;
  return true;
}

// Leaves m_bEnded alone, so HasEnded tells a stream that ran out from one that was stopped by a
// caller.
bool DirectSoundStream::Stop() {
  Guard guard(m_pLock);
  if (!m_pSoundBuffer || m_iState != 2) return false;
  return StopLocked();
}

UINT DirectSoundStream::GetVolume() {
  Guard guard(m_pLock);
  if (!m_pSoundBuffer) return 0;
  LONG volume = 0;
  HRESULT hr = m_pSoundBuffer->GetVolume(&volume);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pSoundBuffer->GetVolume FAILED: %x\n", static_cast<unsigned>(hr));
    return 0;
  }
  return DirectSoundToVolume(volume);
}

void DirectSoundStream::SetVolume(UINT percent) {
  Guard guard(m_pLock);
  if (m_bMuted) {
    m_uSavedVolume = percent;
    return;
  }
  if (!m_pSoundBuffer) return;
  HRESULT hr = m_pSoundBuffer->SetVolume(VolumeToDirectSound(percent));
  if (FAILED(hr)) LogPrintf(MainLog, "m_pSoundBuffer->SetVolume FAILED: %x\n", static_cast<unsigned>(hr));
}

void DirectSoundStream::ToggleMute() {
  Guard guard(m_pLock);
  HRESULT hr = S_OK;
  if (m_bMuted) {
    m_bMuted = false;
    if (m_pSoundBuffer) hr = m_pSoundBuffer->SetVolume(VolumeToDirectSound(m_uSavedVolume));
  } else {
    // The level has to be read before the buffer is silenced, or unmuting would restore 0.
    m_uSavedVolume = GetVolume();
    if (m_pSoundBuffer) hr = m_pSoundBuffer->SetVolume(DSBVOLUME_MIN);
    m_bMuted = true;
  }
  if (FAILED(hr)) LogPrintf(MainLog, "m_pSoundBuffer->SetVolume FAILED: %x\n", static_cast<unsigned>(hr));
}

bool DirectSoundStream::IsBufferPlaying() {
  Guard guard(m_pLock);
  if (!m_pSoundBuffer) return false;
  DWORD status = 0;
  m_pSoundBuffer->GetStatus(&status);
  return (status & DSBSTATUS_PLAYING) != 0;
}

bool DirectSoundStream::HasEnded() {
  Guard guard(m_pLock);
  return m_bEnded;
}

DWORD DirectSoundStream::GetStartTime() {
  Guard guard(m_pLock);
  return m_dwStartTime;
}

int DirectSoundStream::GetState() {
  Guard guard(m_pLock);
  return m_iState;
}

DWORD DirectSoundStream::ThreadProc() {
  while (!StopRequested()) {
    bool playing;
    {
      Guard guard(m_pLock);
      if (m_iState == 2 && !m_bEnded) {
        // Converts milliseconds to bytes: 2000 ms at 176400 bytes per second is 352800. Elapsed
        // time is used because the play position wraps with the ring and cannot show a total. The
        // unsigned subtraction stays right when timeGetTime wraps.
        const DWORD played = static_cast<DWORD>(static_cast<float>(m_Format.nAvgBytesPerSec) *
                                                static_cast<float>(timeGetTime() - m_dwStartTime) * 0.001f);
        if (played >= m_dwBytesWritten) {
          m_bEnded = true;
          StopLocked();
        }
      }
      playing = m_iState == 2 && !m_bEnded;
    }
    // Waits outside the lock so that callers can feed and control the stream. During playback the
    // end is checked about every 50 ms; otherwise the thread sleeps until Play wakes it.
    if (!WaitForWake(playing ? 50 : INFINITE)) break;
  }
  return 0;
}
