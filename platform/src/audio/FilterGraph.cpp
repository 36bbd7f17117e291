// The filter graph: a rendered file decoded whole into a DirectSound buffer
// of its own device, played through the mixer.
#include "DirectShow.h"

#include "Decoders.h"

#include <dsound.h>
#include <winnls.h>

#include <atomic>
#include <mutex>
#include <string>

namespace Platform {
namespace Audio {

namespace {

// Plays one sound file through a DirectSound buffer behind the filter graph interfaces. RenderFile
// must succeed first: it reads and decodes the file and has MakeBuffer fill the buffer, which the
// playback, position and volume methods then drive. The lock guards the buffer and the running,
// completed and stop-count state, while the two reference counters are atomic. WaitForCompletion
// polls that state from the waiting thread, so Stop, Pause or the release of the last outside
// reference ends a wait.
class FilterGraph : public IGraphBuilder,
                    public IMediaControl,
                    public IMediaEvent,
                    public IMediaPosition,
                    public IBasicAudio {
 public:
  virtual ~FilterGraph() {
    // The buffer goes before the device that created it.
    if (buffer_) buffer_->Release();
    if (device_) device_->Release();
  }

  STDMETHOD(QueryInterface)(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder) *object = static_cast<IGraphBuilder*>(this);
    else if (riid == IID_IMediaControl) *object = static_cast<IMediaControl*>(this);
    else if (riid == IID_IMediaEvent) *object = static_cast<IMediaEvent*>(this);
    else if (riid == IID_IMediaPosition) *object = static_cast<IMediaPosition*>(this);
    else if (riid == IID_IBasicAudio) *object = static_cast<IBasicAudio*>(this);
    else return E_NOINTERFACE;  // no video renderer: IVideoWindow is never offered
    // The caller owns the returned reference, whichever interface it asked for; all five share one
    // count.
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++references_; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IGraphBuilder
  STDMETHOD(RenderFile)(LPCWSTR file, LPCWSTR) override {
    if (!file) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    // A graph renders one file in its life; a second call is refused once a buffer exists.
    if (buffer_) return VFW_E_WRONG_STATE;
    char path[MAX_PATH * 3];
    // Three bytes for each UTF-16 unit is enough for UTF-8; a longer path makes the conversion
    // return 0 and is refused.
    if (!WideCharToMultiByte(CP_ACP, 0, file, -1, path, sizeof(path), nullptr, nullptr)) return E_INVALIDARG;
    FILE* stream = fopen(path, "rb");
    if (!stream) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::vector<BYTE> bytes;
    BYTE chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), stream)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(stream);
    DecodedSound sound;
    const bool decoded = (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0)
                             ? DecodeWave(bytes, sound)
                             : (bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) == 0)
                                   ? DecodeVorbis(bytes, sound)
                                   : false;
    // Less than one whole frame is refused, as MakeBuffer would round it down to an empty buffer.
    if (!decoded || sound.pcm.size() < sound.format.nBlockAlign) return VFW_E_UNSUPPORTED_STREAM;
    return MakeBuffer(sound);
  }

  // IMediaControl
  STDMETHOD(Run)() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (!buffer_) return VFW_E_NOT_CONNECTED;
    running_ = true;
    // Cleared so that an earlier completion is not reported for the new playback.
    completed_ = false;
    // Without the looping flag the buffer stops by itself at its end, which is how
    // PlayedToEndLocked recognises completion.
    return buffer_->Play(0, 0, 0);
  }
  STDMETHOD(Pause)() override {
    std::lock_guard<std::mutex> guard(lock_);
    if (!buffer_) return VFW_E_NOT_CONNECTED;
    running_ = false;
    return buffer_->Stop();
  }
  STDMETHOD(Stop)() override {
    std::lock_guard<std::mutex> guard(lock_);
    running_ = false;
    // Counted so that a waiter notices a Stop even when Run follows before its next poll.
    ++stops_;
    return buffer_ ? buffer_->Stop() : S_OK;
  }
  STDMETHOD(GetState)(LONG, OAFilterState* state) override {
    if (!state) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *state = running_ ? State_Running : State_Stopped;
    return S_OK;
  }

  // IMediaEvent
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* evCode) override {
    if (!evCode) return E_POINTER;
    *evCode = 0;
    // The reference is taken before the waiter is counted. With one outside reference the counts
    // go 1/0, 2/0, 2/1; in the other order 1/1 would look like a released graph to another waiter.
    AddRef();
    ++waiters_;
    const DWORD start = GetTickCount();
    // Timeout, stop, pause and release all end with this result; only playing to the end replaces
    // it.
    HRESULT result = E_ABORT;
    unsigned stops;
    {
      std::lock_guard<std::mutex> guard(lock_);
      stops = stops_;
    }
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        // Stopped, or every reference but the waiters' released: cancelled.
        if (stops_ != stops || !running_ || references_ <= waiters_) break;
        if (PlayedToEndLocked()) {
          completed_ = true;
          *evCode = EC_COMPLETE;
          result = S_OK;
          break;
        }
      }
      // A negative timeout waits without limit, and 0 still makes one check. Unsigned subtraction
      // stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
      if (msTimeout >= 0 && GetTickCount() - start >= static_cast<DWORD>(msTimeout)) break;
      // Sleeps outside the lock so that other threads can stop or seek the graph.
      Sleep(2);
    }
    // The reverse of the entry order. The Release may delete the graph, so nothing but the local
    // result is used after it.
    --waiters_;
    Release();
    return result;
  }

  // IMediaPosition
  STDMETHOD(get_Duration)(REFTIME* length) override {
    if (!length) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    if (!buffer_) return VFW_E_NOT_CONNECTED;
    *length = static_cast<double>(bytes_) / format_.nAvgBytesPerSec;
    return S_OK;
  }
  STDMETHOD(put_CurrentPosition)(REFTIME time) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (!buffer_) return VFW_E_NOT_CONNECTED;
    if (time < 0) return E_INVALIDARG;
    DWORD offset = static_cast<DWORD>(time * format_.nAvgBytesPerSec);
    // Rounds down to a frame boundary: with 4-byte frames, byte 176401 becomes 176400.
    offset -= offset % format_.nBlockAlign;
    const bool atEnd = offset >= bytes_;
    // A time at or past the end puts the cursor at the start, and Play is not called.
    if (atEnd) offset = 0;
    HRESULT hr = buffer_->SetCurrentPosition(offset);
    // A running graph that had played to its end plays on from there.
    if (SUCCEEDED(hr) && running_ && !atEnd) {
      completed_ = false;
      hr = buffer_->Play(0, 0, 0);
    }
    return hr;
  }
  STDMETHOD(get_CurrentPosition)(REFTIME* time) override {
    if (!time) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    if (!buffer_) return VFW_E_NOT_CONNECTED;
    DWORD play = 0;
    buffer_->GetCurrentPosition(&play, nullptr);
    *time = PlayedToEndLocked() ? static_cast<double>(bytes_) / format_.nAvgBytesPerSec
                                : static_cast<double>(play) / format_.nAvgBytesPerSec;
    return S_OK;
  }

  // IBasicAudio
  STDMETHOD(put_Volume)(LONG volume) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (!buffer_) return VFW_E_NOT_CONNECTED;
    // Both interfaces use hundredths of a decibel, from -10000 for silence to 0 for full volume,
    // so the value passes unchanged.
    return buffer_->SetVolume(volume);
  }
  STDMETHOD(get_Volume)(LONG* volume) override {
    if (!volume) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    if (!buffer_) return VFW_E_NOT_CONNECTED;
    return buffer_->GetVolume(volume);
  }

 private:
  // Called by RenderFile with the lock held; a device left from an earlier failed attempt is used
  // again.
  HRESULT MakeBuffer(const DecodedSound& sound) {
    if (!device_) {
      if (FAILED(DirectSoundCreate8(nullptr, &device_, nullptr))) return VFW_E_NO_AUDIO_HARDWARE;
      device_->SetCooperativeLevel(nullptr, DSSCL_NORMAL);
    }
    format_ = sound.format;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    // Drops a trailing partial frame: 1003 bytes with 4-byte frames become 1000.
    desc.dwBufferBytes = static_cast<DWORD>(sound.pcm.size() - sound.pcm.size() % format_.nBlockAlign);
    desc.lpwfxFormat = &format_;
    HRESULT hr = device_->CreateSoundBuffer(&desc, &buffer_, nullptr);
    if (FAILED(hr)) return VFW_E_CANNOT_RENDER;
    bytes_ = desc.dwBufferBytes;
    void* p1;
    DWORD n1;
    if (SUCCEEDED(buffer_->Lock(0, bytes_, &p1, &n1, nullptr, nullptr, 0))) {
      std::memcpy(p1, sound.pcm.data(), n1);
      buffer_->Unlock(p1, n1, nullptr, 0);
    }
    return S_OK;
  }

  // Running, and the one-shot buffer has stopped by itself at its end.
  bool PlayedToEndLocked() {
    if (!running_) return false;
    // Once WaitForCompletion has seen the end, the answer holds until Run or a seek clears it.
    if (completed_) return true;
    DWORD status = 0;
    buffer_->GetStatus(&status);
    return !(status & DSBSTATUS_PLAYING);
  }

  std::atomic<ULONG> references_{1};
  std::atomic<ULONG> waiters_{0};
  std::mutex lock_;
  IDirectSound8* device_ = nullptr;
  IDirectSoundBuffer* buffer_ = nullptr;
  WAVEFORMATEX format_{};
  DWORD bytes_ = 0;
  // Stays true after the sound has ended, until Stop or Pause.
  bool running_ = false;
  bool completed_ = false;
  unsigned stops_ = 0;
};

}  // namespace

HRESULT CreateFilterGraph(REFIID riid, void** object) {
  auto* graph = new FilterGraph;
  const HRESULT hr = graph->QueryInterface(riid, object);
  // Drops the reference the graph was born with: the caller's remains on success, and a failed
  // query deletes the graph.
  graph->Release();
  return hr;
}

}  // namespace Audio
}  // namespace Platform
