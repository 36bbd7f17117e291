// The DirectShow music back end and its play thread.
#include "DirectShowObject.h"

#include "DirectSound.h"

#include <ComHolder.h>
#include <Log.h>
#include <winnls.h>

// Plays one music file through a DirectShow filter graph and rewinds or stops it at its end. Init
// builds the graph and its control interfaces, Open renders a file into it, and Play runs it and
// wakes the thread in ThreadProc, which waits for the graph's completion event. Callers and that
// thread share m_iState and m_bLoop under m_Lock during playback. Init has to succeed before Open,
// and Open before Play has anything to run.
DirectShowObject::DirectShowObject()
    : m_pGraphBuilder(nullptr),
      m_pMediaControl(nullptr),
      m_pMediaPosition(nullptr),
      m_pMediaEvent(nullptr),
      m_pBasicAudio(nullptr),
      m_uSavedVolume(0),
      m_bMuted(false),
      m_bLoop(false),
      m_iState(0) {
  InitializeCriticalSection(&m_Lock);
}

// Stopping comes first, while the control interface still exists. The thread is ended before the
// interfaces are released because ThreadProc uses m_pMediaEvent and m_pMediaPosition, and m_Lock
// goes last because Stop, IsPlaying and ThreadProc enter it.
DirectShowObject::~DirectShowObject() {
  if (IsPlaying()) Stop();
  EndThread();
  m_pBasicAudio.Reset();
  m_pMediaPosition.Reset();
  m_pMediaEvent.Reset();
  m_pMediaControl.Reset();
  m_pGraphBuilder.Reset();
  m_iState = 0;
  DeleteCriticalSection(&m_Lock);
}

// A repeated call returns true without building a second graph, since m_iState has left 0. Only a
// missing graph counts as failure here: an interface that cannot be queried is logged and stays
// null, so the methods that need it test their pointer first.
bool DirectShowObject::Init() {
  if (m_iState != 0) return true;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(m_pGraphBuilder.Out()));
  if (FAILED(hr)) {
    LogPrintf(MainLog, "CoCreateInstance(CLSID_FilterGraph) FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  hr = m_pGraphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(m_pMediaControl.Out()));
  if (FAILED(hr))
    LogPrintf(MainLog, "m_pGraphBuilder->QueryInterface(IID_IMediaControl) FAILED: %x\n", static_cast<unsigned>(hr));
  hr = m_pGraphBuilder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(m_pMediaEvent.Out()));
  if (FAILED(hr))
    LogPrintf(MainLog, "m_pGraphBuilder->QueryInterface(IID_IMediaEvent) FAILED: %x\n", static_cast<unsigned>(hr));
  hr = m_pGraphBuilder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(m_pMediaPosition.Out()));
  if (FAILED(hr))
    LogPrintf(MainLog, "m_pGraphBuilder->QueryInterface(IID_IMediaPosition) FAILED: %x\n",
              static_cast<unsigned>(hr));
  hr = m_pGraphBuilder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(m_pBasicAudio.Out()));
  if (FAILED(hr))
    LogPrintf(MainLog, "m_pGraphBuilder->QueryInterface(IID_IBasicAudio) FAILED: %x\n", static_cast<unsigned>(hr));
  m_iState = 1;
  return true;
}

bool DirectShowObject::Open(const char* path) {
  if (!m_pGraphBuilder) return false;
  WCHAR wide[261] = {};
  MultiByteToWideChar(CP_ACP, 0, path, -1, wide, 261);
  // Keeps the name terminated even if the conversion fails, as it does for a path that needs more
  // than 261 places with its terminator.
  wide[260] = 0;
  HRESULT hr = m_pGraphBuilder->RenderFile(wide, nullptr);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pGraphBuilder->RenderFile FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  ComHolder<IVideoWindow> videoWindow;
  // A file with a video stream would open its own window when the graph runs, so automatic showing
  // is turned off. A graph without this interface is no error.
  if (SUCCEEDED(m_pGraphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(videoWindow.Out())))) {
    videoWindow->put_AutoShow(OAFALSE);
  }
  return true;
}

void DirectShowObject::Play(bool loop) {
  if (!m_pMediaControl) return;
  // Stop also rewinds, so calling Play during playback starts the file again from the beginning.
  if (IsPlaying()) Stop();
  HRESULT hr = m_pMediaControl->Run();
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pMediaControl->Run FAILED: %x\n", static_cast<unsigned>(hr));
    return;
  }
  {
    Guard guard(&m_Lock);
    m_bLoop = loop;
    m_iState = 2;
  }
  // The thread goes back to sleep unless m_iState is 2, so the state has to be set before this
  // wake-up.
  Wake();
}

bool DirectShowObject::Stop() {
  if (!m_pMediaControl) return false;
  Guard guard(&m_Lock);
  // Already stopped counts as success, and the graph is left alone.
  if (m_iState == 1) return true;
  HRESULT hr = m_pMediaControl->Stop();
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pMediaControl->Stop FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  Rewind();
  m_iState = 1;
  return true;
}

bool DirectShowObject::Rewind() {
  if (!m_pMediaPosition) return false;
  HRESULT hr = m_pMediaPosition->put_CurrentPosition(0.0);
  if (FAILED(hr)) LogPrintf(MainLog, "m_pMediaPosition->put_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
  return true;
}

bool DirectShowObject::SetVolume(UINT percent) {
  if (!m_pBasicAudio) return false;
  Guard guard(&m_Lock);
  // While muted, the new level is only remembered; ToggleMute applies it when sound comes back.
  if (m_bMuted) {
    m_uSavedVolume = percent;
    return true;
  }
  HRESULT hr = m_pBasicAudio->put_Volume(VolumeToDirectSound(percent));
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

void DirectShowObject::ToggleMute() {
  Guard guard(&m_Lock);
  HRESULT hr = S_OK;
  if (m_bMuted) {
    m_bMuted = false;
    if (m_pBasicAudio) hr = m_pBasicAudio->put_Volume(VolumeToDirectSound(m_uSavedVolume));
  } else {
    // Zero stays the saved level if the interface is missing, the read fails or the graph was
    // already silent. Otherwise a level of -1505, for example, is saved as 50 percent.
    m_uSavedVolume = 0;
    if (m_pBasicAudio) {
      LONG volume = DSBVOLUME_MIN;
      HRESULT got = m_pBasicAudio->get_Volume(&volume);
      if (FAILED(got)) LogPrintf(MainLog, "m_pBasicAudio->get_Volume FAILED: %x\n", static_cast<unsigned>(got));
      else if (volume != DSBVOLUME_MIN) m_uSavedVolume = DirectSoundToVolume(volume);
      hr = m_pBasicAudio->put_Volume(DSBVOLUME_MIN);
    }
    m_bMuted = true;
  }
  if (FAILED(hr)) LogPrintf(MainLog, "m_pBasicAudio->put_Volume FAILED: %x\n", static_cast<unsigned>(hr));
}

// Reports the recorded state, not the graph's own: true from a successful Play until a successful
// Stop, whether a caller or ThreadProc makes that call.
bool DirectShowObject::IsPlaying() {
  Guard guard(&m_Lock);
  return m_iState == 2;
}

double DirectShowObject::GetPosition() {
  if (!m_pMediaPosition) return 0.0;
  REFTIME time = 0.0;
  HRESULT hr = m_pMediaPosition->get_CurrentPosition(&time);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pMediaPosition->get_CurrentPosition FAILED: %x\n", static_cast<unsigned>(hr));
    return 0.0;
  }
  return time;
}

double DirectShowObject::GetLength() {
  if (!m_pMediaPosition) return 0.0;
  REFTIME length = 0.0;
  HRESULT hr = m_pMediaPosition->get_Duration(&length);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pMediaPosition->get_Duration FAILED: %x\n", static_cast<unsigned>(hr));
    return 0.0;
  }
  return length;
}

DWORD DirectShowObject::ThreadProc() {
  if (!m_pMediaEvent) return 0;
  for (;;) {
    if (StopRequested()) return 0;
    if (!IsPlaying()) {
      // Idle until the next play.
      if (!WaitForWake()) return 0;
      continue;
    }
    LONG eventCode = 0;
    HRESULT hr = m_pMediaEvent->WaitForCompletion(INFINITE, &eventCode);
    if (StopRequested()) return 0;
    if (hr == E_ABORT) continue;  // the graph was stopped: idle or play again
    if (FAILED(hr)) {
      LogPrintf(MainLog, "m_pMediaEvent->WaitForCompletion FAILED: %x\n", static_cast<unsigned>(hr));
      return 0;
    }
    if (eventCode != EC_COMPLETE) return 0;
    // The guard lasts to the end of this pass and is gone before the next wait. Stop enters the
    // same critical section again, which Windows allows for the owning thread.
    Guard guard(&m_Lock);
    if (m_iState != 2) continue;  // stopped meanwhile
    // The graph keeps running after EC_COMPLETE, so seeking back to 0 is enough to begin the next
    // round of a loop.
    Rewind();
    if (!m_bLoop) Stop();
  }
}
