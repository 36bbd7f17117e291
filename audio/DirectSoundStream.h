// A looping DirectSound ring buffer of three seconds, fed in chunks, whose
// watcher thread stops it once everything written has been played.
#pragma once

#include "Thread.h"

#include <ComHolder.h>

#include <dsound.h>

class DirectSoundStream : public CThreadImpl<DirectSoundStream> {
 public:
  // The lock guards the fields shared with the watcher; an owner may share
  // its own (recursive) lock, else the stream uses one of its own.
  explicit DirectSoundStream(CRITICAL_SECTION* lock = nullptr);
  ~DirectSoundStream();

  // Makes the ring buffer for the format on the device; false on failure.
  bool Create(IDirectSound8* device, const WAVEFORMATEX& format);

  DWORD GetAvailableSize();
  bool AddSoundData(const BYTE* data, DWORD length);
  bool Play();
  bool Stop();
  UINT GetVolume();
  void SetVolume(UINT percent);
  void ToggleMute();

  bool IsBufferPlaying();
  bool HasEnded();
  DWORD GetRingSize() const { return m_Caps.dwBufferBytes; }
  int GetState();
  DWORD GetStartTime();
  const WAVEFORMATEX& GetFormat() const { return m_Format; }

  DWORD ThreadProc();

  ComHolder<IDirectSoundBuffer> m_pSoundBuffer;
  DSBCAPS m_Caps;
  DSBUFFERDESC m_Desc;
  WAVEFORMATEX m_Format;
  DWORD m_dwWriteOffset;
  UINT m_uSavedVolume;
  bool m_bMuted;
  bool m_bEnded;
  DWORD m_dwBytesWritten;
  DWORD m_dwStartTime;
  int m_iState;  // 0 no buffer, 1 stopped, 2 playing

 private:
  using Guard = CCriticalSectionLock;
  // Stops the buffer and rewinds the ring; lock held.
  bool StopLocked();

  CRITICAL_SECTION m_OwnLock;
  CRITICAL_SECTION* m_pLock;
};
