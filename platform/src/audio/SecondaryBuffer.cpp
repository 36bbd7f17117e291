// Secondary buffers: PCM memory played by the mixer, with volume, pan,
// frequency and 3D parameters.
#include "Buffers.h"
#include "com/ComObject.h"

#include <cstring>

namespace Platform {
namespace Audio {

namespace {

// Creates PCM buffers that the mixer knows by address: a SecondaryBuffer owns a Voice, which is
// listed in Mixer().voices from constructor to destructor, and setters change its fields under the
// mixer lock. Buffer3D lives inside the same object and reaches that Voice through owner_; its
// accessors pass a small lambda to Read or Write, which take the lock and choose between applied
// and deferred parameters. The lock is a plain std::mutex, so code holding it must not call
// another method that takes it. CreateSecondaryBuffer makes the format and size checks that the
// constructor relies on.
class SecondaryBuffer;

class Buffer3D : public InnerInterface<IDirectSound3DBuffer, SecondaryBuffer> {
 public:
  using InnerInterface::InnerInterface;

  STDMETHOD(GetAllParameters)(LPDS3DBUFFER p) override {
    // The caller must fill in dwSize even though the record is output; a mismatch fails before
    // anything is written.
    if (!p || p->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
    return Read([&](const DS3DBUFFER& params) { *p = params; });
  }
  STDMETHOD(GetConeAngles)(LPDWORD inside, LPDWORD outside) override {
    return Read([&](const DS3DBUFFER& p) {
      if (inside) *inside = p.dwInsideConeAngle;
      if (outside) *outside = p.dwOutsideConeAngle;
    });
  }
  STDMETHOD(GetConeOrientation)(D3DVECTOR* v) override {
    return Read([&](const DS3DBUFFER& p) { if (v) *v = p.vConeOrientation; });
  }
  STDMETHOD(GetConeOutsideVolume)(LPLONG v) override {
    return Read([&](const DS3DBUFFER& p) { if (v) *v = p.lConeOutsideVolume; });
  }
  STDMETHOD(GetMaxDistance)(D3DVALUE* v) override {
    return Read([&](const DS3DBUFFER& p) { if (v) *v = p.flMaxDistance; });
  }
  STDMETHOD(GetMinDistance)(D3DVALUE* v) override {
    return Read([&](const DS3DBUFFER& p) { if (v) *v = p.flMinDistance; });
  }
  STDMETHOD(GetMode)(LPDWORD v) override {
    return Read([&](const DS3DBUFFER& p) { if (v) *v = p.dwMode; });
  }
  STDMETHOD(GetPosition)(D3DVECTOR* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    return Read([&](const DS3DBUFFER& p) { *v = p.vPosition; });
  }
  STDMETHOD(GetVelocity)(D3DVECTOR* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    return Read([&](const DS3DBUFFER& p) { *v = p.vVelocity; });
  }
  STDMETHOD(SetAllParameters)(LPCDS3DBUFFER p, DWORD apply) override {
    // The record is taken as given: a maximum below the minimum (a group
    // switched off by its tuning) is kept.
    if (!p || p->dwSize != sizeof(DS3DBUFFER) || p->dwMode > DS3DMODE_DISABLE ||
        p->flMinDistance < DS3D_MINDISTANCEFACTOR * 0.999f || p->flMaxDistance < 0.0f)
      return DSERR_INVALIDPARAM;
    // Replaces the whole record, dwSize included, which is one reason the size was checked above.
    return Write(apply, [&](DS3DBUFFER& params) { params = *p; });
  }
  STDMETHOD(SetConeAngles)(DWORD inside, DWORD outside, DWORD apply) override {
    // Equal angles are accepted, but 90 inside with 60 outside is not. The two are checked and
    // stored together, so the stored pair changes in one step.
    if (inside > DS3D_MAXCONEANGLE || outside > DS3D_MAXCONEANGLE || inside > outside) return DSERR_INVALIDPARAM;
    return Write(apply, [&](DS3DBUFFER& p) {
      p.dwInsideConeAngle = inside;
      p.dwOutsideConeAngle = outside;
    });
  }
  STDMETHOD(SetConeOrientation)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return Write(apply, [&](DS3DBUFFER& p) { p.vConeOrientation = {x, y, z}; });
  }
  STDMETHOD(SetConeOutsideVolume)(LONG v, DWORD apply) override {
    if (v < DSBVOLUME_MIN || v > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    return Write(apply, [&](DS3DBUFFER& p) { p.lConeOutsideVolume = v; });
  }
  STDMETHOD(SetMaxDistance)(D3DVALUE v, DWORD apply) override {
    if (v <= 0.0f) return DSERR_INVALIDPARAM;
    return Write(apply, [&](DS3DBUFFER& p) { p.flMaxDistance = v; });
  }
  STDMETHOD(SetMinDistance)(D3DVALUE v, DWORD apply) override {
    // The factor lets through a value up to 0.1 percent under the limit, such as one lowered
    // slightly by rounding.
    if (v < DS3D_MINDISTANCEFACTOR * 0.999f) return DSERR_INVALIDPARAM;
    return Write(apply, [&](DS3DBUFFER& p) { p.flMinDistance = v; });
  }
  STDMETHOD(SetMode)(DWORD v, DWORD apply) override {
    if (v > DS3DMODE_DISABLE) return DSERR_INVALIDPARAM;
    return Write(apply, [&](DS3DBUFFER& p) { p.dwMode = v; });
  }
  STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return Write(apply, [&](DS3DBUFFER& p) { p.vPosition = {x, y, z}; });
  }
  STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return Write(apply, [&](DS3DBUFFER& p) { p.vVelocity = {x, y, z}; });
  }

 private:
  template <class F>
  HRESULT Read(F f);
  template <class F>
  HRESULT Write(DWORD apply, F f);
};

class SecondaryBuffer : public RefCounted<IDirectSoundBuffer> {
 public:
  explicit SecondaryBuffer(LPCDSBUFFERDESC desc) : buffer3D_(this) {
    voice_.flags = desc->dwFlags;
    voice_.format = *desc->lpwfxFormat;
    // Only the plain WAVEFORMATEX is copied, so the stored format must not announce extra bytes
    // behind it.
    voice_.format.cbSize = 0;
    // Trims to whole frames: 1003 bytes of 16-bit stereo (4 bytes a frame) become 1000. GetCaps
    // and the cursor arithmetic use this trimmed size.
    voice_.memory.assign(desc->dwBufferBytes - desc->dwBufferBytes % voice_.format.nBlockAlign, 0);
    voice_.frequency = voice_.format.nSamplesPerSec;
    voice_.params = Default3DBuffer();
    // Registration comes last, when the voice is fully set up, because other threads can reach it
    // through the list from here on. The list keeps the address, so this object must stay where it
    // is.
    std::lock_guard<std::mutex> guard(Mixer().lock);
    Mixer().voices.push_back(&voice_);
  }
  virtual ~SecondaryBuffer() {
    // The destructor body runs before the members are destroyed, so the voice leaves the list,
    // under the lock, while its memory still exists.
    std::lock_guard<std::mutex> guard(Mixer().lock);
    auto& voices = Mixer().voices;
    voices.erase(std::remove(voices.begin(), voices.end(), &voice_), voices.end());
  }

  STDMETHOD(QueryInterface)(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer) {
      *object = static_cast<IDirectSoundBuffer*>(this);
    } else if (riid == IID_IDirectSound3DBuffer && (voice_.flags & DSBCAPS_CTRL3D)) {
      *object = &buffer3D_;
    } else {
      return E_NOINTERFACE;
    }
    // One reference is taken on this buffer for either interface, since the 3D part is a member
    // and lives only as long as the buffer does.
    AddRef();
    return S_OK;
  }

  STDMETHOD(GetCaps)(LPDSBCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    caps->dwFlags = voice_.flags | DSBCAPS_LOCSOFTWARE;
    caps->dwBufferBytes = static_cast<DWORD>(voice_.memory.size());
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }
  STDMETHOD(GetCurrentPosition)(LPDWORD play, LPDWORD write) override {
    std::lock_guard<std::mutex> guard(Mixer().lock);
    const DWORD align = voice_.format.nBlockAlign;
    const DWORD size = static_cast<DWORD>(voice_.memory.size());
    // Drops the fraction left by resampling before scaling, so the cursor always falls on a frame
    // boundary.
    const DWORD playCursor = static_cast<DWORD>(voice_.position) * align;
    // A playing buffer's write cursor leads by 10 ms of sound.
    DWORD lead = voice_.playing ? std::min(size, voice_.format.nAvgBytesPerSec / 100 / align * align) : 0;
    if (play) *play = playCursor;
    if (write) *write = size ? (playCursor + lead) % size : 0;
    return DS_OK;
  }
  STDMETHOD(GetFormat)(LPWAVEFORMATEX format, DWORD allocated, LPDWORD written) override {
    if (!format && !written) return DSERR_INVALIDPARAM;
    if (!format) {
      *written = sizeof(WAVEFORMATEX);
      return DS_OK;
    }
    // A short destination gets the leading bytes only, and written reports how many. With no
    // destination the call above is a size query.
    const DWORD n = std::min<DWORD>(allocated, sizeof(WAVEFORMATEX));
    std::memcpy(format, &voice_.format, n);
    if (written) *written = n;
    return DS_OK;
  }
  STDMETHOD(GetVolume)(LPLONG volume) override {
    if (!(voice_.flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (!volume) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    *volume = voice_.volume;
    return DS_OK;
  }
  STDMETHOD(GetPan)(LPLONG pan) override {
    if (!(voice_.flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (!pan) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    *pan = voice_.pan;
    return DS_OK;
  }
  STDMETHOD(GetFrequency)(LPDWORD frequency) override {
    if (!(voice_.flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    if (!frequency) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    *frequency = voice_.frequency;
    return DS_OK;
  }
  STDMETHOD(GetStatus)(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    *status = DSBSTATUS_LOCSOFTWARE;
    // Looping is reported only while playing, because Stop leaves the looping flag set.
    if (voice_.playing) *status |= DSBSTATUS_PLAYING | (voice_.looping ? DSBSTATUS_LOOPING : 0);
    if (voice_.lost) *status |= DSBSTATUS_BUFFERLOST;
    return DS_OK;
  }
  STDMETHOD(Lock)(DWORD offset, DWORD bytes, LPVOID* ptr1, LPDWORD bytes1, LPVOID* ptr2, LPDWORD bytes2,
                  DWORD flags) override {
    if (!ptr1 || !bytes1) return DSERR_INVALIDPARAM;
    const DWORD size = static_cast<DWORD>(voice_.memory.size());
    // Must come before the guard below: GetCurrentPosition takes the same non-recursive lock and
    // would deadlock under it. The write cursor replaces the caller's offset.
    if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    if (voice_.lost) return DSERR_BUFFERLOST;
    if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
    // A range past the end wraps to the start: with size 1000, offset 900 and 300 bytes, the first
    // part is 100 bytes at 900 and the second 200 bytes at 0. Such a range needs both ptr2 and
    // bytes2.
    const DWORD first = std::min(bytes, size - offset);
    *ptr1 = voice_.memory.data() + offset;
    *bytes1 = first;
    if (ptr2) *ptr2 = first < bytes ? voice_.memory.data() : nullptr;
    if (bytes2) *bytes2 = bytes - first;
    if (first < bytes && (!ptr2 || !bytes2)) return DSERR_INVALIDPARAM;
    return DS_OK;
  }
  STDMETHOD(Play)(DWORD, DWORD, DWORD flags) override {
    std::lock_guard<std::mutex> guard(Mixer().lock);
    if (voice_.lost) return DSERR_BUFFERLOST;
    // The position is not reset, so playback resumes where Stop left it; calling this on a playing
    // buffer changes only the looping flag.
    voice_.playing = true;
    voice_.looping = (flags & DSBPLAY_LOOPING) != 0;
    // Called with the mixer lock held, so EnsureMixing must not take that lock itself.
    EnsureMixing();
    return DS_OK;
  }
  STDMETHOD(SetCurrentPosition)(DWORD position) override {
    std::lock_guard<std::mutex> guard(Mixer().lock);
    if (position >= voice_.memory.size()) return DSERR_INVALIDPARAM;
    // Integer division rounds down to a whole frame: byte 1003 at 4 bytes a frame becomes frame
    // 250, which is byte 1000.
    voice_.position = position / voice_.format.nBlockAlign;
    return DS_OK;
  }
  STDMETHOD(SetFormat)(LPCWAVEFORMATEX) override { return DSERR_INVALIDCALL; }
  STDMETHOD(SetVolume)(LONG volume) override {
    if (!(voice_.flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    voice_.volume = volume;
    return DS_OK;
  }
  STDMETHOD(SetPan)(LONG pan) override {
    if (!(voice_.flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    voice_.pan = pan;
    return DS_OK;
  }
  STDMETHOD(SetFrequency)(DWORD frequency) override {
    if (!(voice_.flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    if (frequency != DSBFREQUENCY_ORIGINAL && (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
      return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    // The "original" constant is resolved at once, so GetFrequency reports a real rate and not the
    // constant.
    voice_.frequency = frequency == DSBFREQUENCY_ORIGINAL ? voice_.format.nSamplesPerSec : frequency;
    return DS_OK;
  }
  STDMETHOD(Stop)() override {
    std::lock_guard<std::mutex> guard(Mixer().lock);
    voice_.playing = false;
    return DS_OK;
  }
  STDMETHOD(Unlock)(LPVOID ptr1, DWORD bytes1, LPVOID ptr2, DWORD bytes2) override {
    const BYTE* begin = voice_.memory.data();
    const BYTE* end = begin + voice_.memory.size();
    // Lock hands out pointers straight into the voice's memory, so there is nothing to copy back
    // and only the ranges are checked. A null pointer passes, which covers the unused second part
    // of a lock that did not wrap.
    auto inside = [&](LPVOID p, DWORD n) {
      return !p || (static_cast<BYTE*>(p) >= begin && static_cast<BYTE*>(p) + n <= end);
    };
    if (!inside(ptr1, bytes1) || !inside(ptr2, bytes2)) return DSERR_INVALIDPARAM;
    return DS_OK;
  }
  STDMETHOD(Restore)() override {
    std::lock_guard<std::mutex> guard(Mixer().lock);
    if (!voice_.lost) return DS_OK;
    // The counter is shared by all buffers and used up only by lost ones: set to 2, it makes two
    // calls fail and lets the third succeed.
    if (Mixer().restoreFailures > 0) {
      --Mixer().restoreFailures;
      return DSERR_BUFFERLOST;
    }
    // Only the flag is cleared; the bytes, position and playing state are left as they are.
    voice_.lost = false;
    return DS_OK;
  }

  Voice& voice() { return voice_; }

 private:
  Voice voice_;
  Buffer3D buffer3D_;
};


// Defined here because the body needs the complete SecondaryBuffer. While a deferred change waits,
// getters return the pending record, not the one applied.
template <class F>
HRESULT Buffer3D::Read(F f) {
  std::lock_guard<std::mutex> guard(Mixer().lock);
  Voice& voice = owner_->voice();
  f(voice.hasPending ? voice.pending : voice.params);
  return DS_OK;
}

template <class F>
HRESULT Buffer3D::Write(DWORD apply, F f) {
  std::lock_guard<std::mutex> guard(Mixer().lock);
  Voice& voice = owner_->voice();
  if (apply == DS3D_DEFERRED) {
    // Pending starts as a copy of the applied record only for the first deferred change; later
    // ones add to it, so earlier ones are not lost.
    if (!voice.hasPending) voice.pending = voice.params;
    f(voice.pending);
    voice.hasPending = true;
  } else {
    // An immediate change also applies whatever was waiting: a deferred position followed by an
    // immediate mode change puts both into params, and no pending record remains for a later
    // commit.
    if (voice.hasPending) {
      f(voice.pending);
      voice.params = voice.pending;
      voice.hasPending = false;
    } else {
      f(voice.params);
    }
  }
  return DS_OK;
}

// The nBlockAlign test matters beyond the format itself: sizes and positions are divided by it,
// and matching it to 1 or 2 channels of 8 or 16 bits keeps it between 1 and 4.
bool SupportedPcm(const WAVEFORMATEX* f) {
  return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
         (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) &&
         f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8 && f->nSamplesPerSec >= DSBFREQUENCY_MIN &&
         f->nSamplesPerSec <= DSBFREQUENCY_MAX;
}

}  // namespace

// Expects a non-null desc, which Device::CreateSoundBuffer has checked, and writes *buffer only on
// success.
HRESULT CreateSecondaryBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer) {
  if (!desc->lpwfxFormat) return DSERR_INVALIDPARAM;
  if (!SupportedPcm(desc->lpwfxFormat)) return DSERR_BADFORMAT;
  if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
      desc->dwBufferBytes < desc->lpwfxFormat->nBlockAlign)
    return DSERR_INVALIDPARAM;
  // 3D buffers are mono and have no pan control.
  if ((desc->dwFlags & DSBCAPS_CTRL3D) && (desc->lpwfxFormat->nChannels != 1 || (desc->dwFlags & DSBCAPS_CTRLPAN)))
    return DSERR_INVALIDPARAM;
  *buffer = new SecondaryBuffer(desc);
  return DS_OK;
}

}  // namespace Audio
}  // namespace Platform
