// A music file played through a DirectShow filter graph, with a thread that
// waits for its end and rewinds for looping.
#pragma once

#include "Thread.h"

#include <ComHolder.h>

#include <dshow.h>

class DirectShowObject : public CThreadImpl<DirectShowObject> {
 public:
  DirectShowObject();
  ~DirectShowObject();

  bool Init();
  bool Open(const char* path);
  void Play(bool loop);
  bool Stop();
  bool Rewind();
  bool SetVolume(UINT percent);
  void ToggleMute();
  bool IsPlaying();
  double GetPosition();
  double GetLength();

  DWORD ThreadProc();

  ComHolder<IGraphBuilder> m_pGraphBuilder;
  ComHolder<IMediaControl> m_pMediaControl;
  ComHolder<IMediaPosition> m_pMediaPosition;
  ComHolder<IMediaEvent> m_pMediaEvent;
  ComHolder<IBasicAudio> m_pBasicAudio;
  UINT m_uSavedVolume;
  bool m_bMuted;
  bool m_bLoop;
  int m_iState;  // 0 no graph, 1 ready, 2 running

 private:
  using Guard = CCriticalSectionLock;
  CRITICAL_SECTION m_Lock;
};
