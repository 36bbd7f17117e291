// The Ogg Vorbis music stream and its decode thread.
#include "OggStream.h"

#include "DirectSound.h"

#include <Log.h>

#include <memory>

namespace {

// Plays an Ogg file by decoding it in chunks into a DirectSound ring buffer. Init must come first:
// it prepares the decode buffer and the lock. Open then builds the reader and the stream, and Play
// queues the first chunks, sets the state and wakes the thread. ThreadProc keeps the ring topped
// up through FillChunk until the data runs out, and lets the rest play before going idle. Callers
// and thread meet in m_iState, which m_Lock guards once Init has run.
constexpr DWORD kChunkBytes = 40960;
// Two chunks. The thread refills while more than this is free, so a whole chunk fits each time.
constexpr DWORD kRefillThreshold = 81920;
constexpr int kMaxFails = 10;

}  // namespace

COggStream::COggStream()
    : m_pReader(nullptr),
      m_pStream(nullptr),
      m_pDecodeBuffer(nullptr),
      m_hDecodeBuffer(nullptr),
      m_Lock{},
      m_iState(0),
      m_bLockReady(false) {}

COggStream::~COggStream() {
  if (m_bLockReady) {
    {
      Guard guard(&m_Lock);
      m_iState = 0;
      if (m_pStream) m_pStream->Stop();
      if (m_pReader) m_pReader->Reset();
      m_iState = 1;
    }
    // The lock is free again here, because ThreadProc needs it in GetState and FillChunk before it
    // can get back to its StopRequested check.
    EndThread();
    if (m_pReader) m_pReader->Close();
  } else {
    EndThread();
  }
  // Deleted after EndThread since ThreadProc uses both objects. The lock goes last because the
  // stream was given its address.
  delete m_pReader;
  delete m_pStream;
  if (m_hDecodeBuffer) {
    LocalUnlock(m_hDecodeBuffer);
    LocalFree(m_hDecodeBuffer);
  }
  if (m_bLockReady) DeleteCriticalSection(&m_Lock);
}

bool COggStream::Init() {
  m_hDecodeBuffer = LocalAlloc(LMEM_MOVEABLE, kChunkBytes);
  if (!m_hDecodeBuffer) {
    LogPrintf(MainLog, "m_pOggStream->Init FAILED, LocalAlloc returned NULL\n");
    return false;
  }
  m_pDecodeBuffer = static_cast<BYTE*>(LocalLock(m_hDecodeBuffer));
  if (!m_pDecodeBuffer) {
    LogPrintf(MainLog, "m_pOggStream->Init FAILED, LocalLock returned NULL\n");
    return false;
  }
  InitializeCriticalSection(&m_Lock);
  // Until this is set, the public methods return early or, like GetState, do without the lock.
  m_bLockReady = true;
  m_iState = 1;
  return true;
}

bool COggStream::Open(const char* path) {
  if (!m_bLockReady) return false;
  Guard guard(&m_Lock);
  delete m_pReader;
  m_pReader = new COggSoundRead;
  HRESULT hr = m_pReader->Open(0, path);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pOggStream->Open %u %s FAILED: %x\n", 0u, path, static_cast<unsigned>(hr));
    return false;
  }
  WAVEFORMATEX format;
  m_pReader->GetFormat(&format);
  delete m_pStream;
  m_pStream = new DirectSoundStream(&m_Lock);
  if (!g_pDS) return false;
  return m_pStream->Create(g_pDS, format);
}

// Play calls this with the lock already held, which works because a thread may re-enter a critical
// section it owns. False means no room for a full chunk, nothing decoded or an error, and
// ThreadProc counts it as a failure.
bool COggStream::FillChunk() {
  Guard guard(&m_Lock);
  if (!m_pStream || !m_pReader) return false;
  if (m_pStream->GetAvailableSize() < kChunkBytes) return false;
  if (m_pReader->Remaining() == 0) {
    // A looped track rewinds and reads on. Otherwise silence follows the last samples and state 3
    // tells the thread to stop filling.
    if (m_iState == 4) {
      m_pReader->Reset();
    } else {
      AddSilence();
      m_iState = 3;
      return true;
    }
  }
  UINT got = 0;
  HRESULT hr = m_pReader->Read(kChunkBytes, m_pDecodeBuffer, &got);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "m_pOggStream->Read FAILED: %x\n", static_cast<unsigned>(hr));
    return false;
  }
  if (got == 0) return false;
  return m_pStream->AddSoundData(m_pDecodeBuffer, got);
}

void COggStream::AddSilence() {
  // A tenth of a second: 17640 bytes at 176400 bytes per second. The array is zeroed on
  // allocation, and zero is silence in signed 16-bit PCM.
  const DWORD bytes = static_cast<DWORD>(static_cast<float>(m_pStream->GetFormat().nAvgBytesPerSec) * 0.1f);
  std::unique_ptr<BYTE[]> silence(new (std::nothrow) BYTE[bytes]());
  if (!silence) {
    LogPrintf(MainLog, "AddSilence::malloc FAILED\n");
    return;
  }
  m_pStream->AddSoundData(silence.get(), bytes);
}

void COggStream::Play(bool loop) {
  if (!m_bLockReady) return;
  {
    Guard guard(&m_Lock);
    if (!m_pStream || !m_pReader) return;
    if (m_iState >= 2) StopLocked();
    m_pReader->Reset();
    // Queue two chunks before starting, 81920 bytes or about 0.46 seconds of 44100 Hz stereo, so
    // playback does not begin on an empty ring.
    FillChunk();
    FillChunk();
    m_iState = loop ? 4 : 2;
    m_pStream->Play();
  }
  // Wake after the lock is released, so the thread can take it at once.
  Wake();
}

// The caller must hold m_Lock. A failed rewind is logged, and the state still becomes idle.
bool COggStream::StopLocked() {
  if (m_pStream) m_pStream->Stop();
  if (m_pReader) {
    HRESULT hr = m_pReader->Reset();
    if (FAILED(hr)) LogPrintf(MainLog, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(hr));
  }
  m_iState = 1;
  return true;
}

bool COggStream::Stop() {
  if (!m_bLockReady) return true;
  Guard guard(&m_Lock);
  return StopLocked();
}

int COggStream::GetState() {
  if (!m_bLockReady) return m_iState;
  Guard guard(&m_Lock);
  return m_iState;
}

bool COggStream::IsPlaying() {
  const int state = GetState();
  // Draining counts as playing, since queued sound is still being heard.
  return state == 2 || state == 3 || state == 4;
}

double COggStream::GetPosition() {
  if (!m_bLockReady) return 0.0;
  Guard guard(&m_Lock);
  // This is the decoder's position, which runs ahead of what is heard by the data still queued in
  // the ring.
  return m_pReader ? ov_time_tell(m_pReader->GetDecoder()) : 0.0;
}

double COggStream::GetLength() {
  if (!m_bLockReady) return 0.0;
  Guard guard(&m_Lock);
  return m_pReader ? ov_time_total(m_pReader->GetDecoder(), -1) : 0.0;
}

void COggStream::SetVolume(UINT percent) {
  if (!m_bLockReady) return;
  Guard guard(&m_Lock);
  if (m_pStream) m_pStream->SetVolume(percent);
}

void COggStream::ToggleMute() {
  if (!m_bLockReady) return;
  Guard guard(&m_Lock);
  if (m_pStream) m_pStream->ToggleMute();
}

DWORD COggStream::ThreadProc() {
  // Counts over the whole run of the thread; a good chunk does not clear it.
  int fails = 0;
  while (fails < kMaxFails) {
    if (StopRequested()) return 0;
    const int state = GetState();
    if (state < 2) {
      if (!WaitForWake()) return 0;
      continue;
    }
    if (state == 3) {
      if (!WaitForWake(10)) return 0;
    } else if (m_pStream->GetAvailableSize() <= kRefillThreshold) {
      if (!WaitForWake(10)) return 0;
    } else {
      while (m_pStream->GetAvailableSize() > kRefillThreshold && fails < kMaxFails) {
        if (!FillChunk()) ++fails;
        // Recovery after an underrun: play again once enough is queued.
        if (m_pStream->HasEnded() && !m_pStream->IsBufferPlaying() &&
            m_pStream->GetRingSize() - m_pStream->GetAvailableSize() > kRefillThreshold)
          m_pStream->Play();
        // Nothing is left to decode once draining starts, and another FillChunk would queue the
        // silence again.
        if (GetState() == 3) break;
      }
    }
    Guard guard(&m_Lock);
    if ((m_iState == 2 || m_iState == 3 || m_iState == 4) && !m_pStream->IsBufferPlaying()) {
      // A silent buffer means the end if the reader is empty or the stream did not run dry. If
      // data remains after an underrun, the state is kept so that the next pass can refill and
      // restart.
      if (m_pReader->Remaining() == 0 || !m_pStream->HasEnded()) m_iState = 1;
    }
  }
  LogPrintf(MainLog, "OggStream::Run NumFails >= 10\n");
  Guard guard(&m_Lock);
  m_pStream->Stop();
  HRESULT hr = m_pReader->Reset();
  if (FAILED(hr)) LogPrintf(MainLog, "m_pOggStream->Reset FAILED: %x\n", static_cast<unsigned>(hr));
  m_iState = 1;
  return 0;
}
