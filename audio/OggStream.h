// An Ogg Vorbis music file played through a ring buffer, decoded in chunks
// on its own thread.
#pragma once

#include "DirectSoundStream.h"
#include "SoundRead.h"
#include "Thread.h"

class COggStream : public CThreadImpl<COggStream> {
 public:
  COggStream();
  ~COggStream();

  bool Init();
  bool Open(const char* path);
  void Play(bool loop);
  bool Stop();
  bool IsPlaying();
  double GetPosition();
  double GetLength();
  void SetVolume(UINT percent);
  void ToggleMute();
  int GetState();

  DWORD ThreadProc();

  COggSoundRead* m_pReader;
  DirectSoundStream* m_pStream;
  BYTE* m_pDecodeBuffer;
  HLOCAL m_hDecodeBuffer;
  CRITICAL_SECTION m_Lock;
  int m_iState;  // 0 not set up, 1 idle, 2 playing once, 3 draining, 4 looped

 private:
  using Guard = CCriticalSectionLock;
  bool FillChunk();
  void AddSilence();
  bool StopLocked();

  bool m_bLockReady;
};
