// The simulated DirectSound device, its primary buffer and the listener.
#include "Buffers.h"
#include "com/ComObject.h"

#include <platform/audio.h>

#include <cstring>

namespace Platform {
namespace Audio {

namespace {

// Offers the DirectSound entry points and the objects behind them. DirectSoundCreate8 makes a
// Device; once SetCooperativeLevel has been called, its CreateSoundBuffer goes by
// DSBCAPS_PRIMARYBUFFER to CreatePrimaryBuffer or CreateSecondaryBuffer, and a primary buffer made
// with DSBCAPS_CTRL3D hands out its Listener through QueryInterface. The listener settings,
// primary format, primary volume and cooperative level live in Mixer(), not in these objects, so
// several devices or primary buffers share one set. That state is reached under the mixer lock,
// which is not recursive, so it has to be released before calling anything that takes it.
class PrimaryBuffer;

class Listener : public InnerInterface<IDirectSound3DListener, PrimaryBuffer> {
 public:
  using InnerInterface::InnerInterface;

  STDMETHOD(GetAllParameters)(LPDS3DLISTENER p) override {
    // dwSize must be set by the caller beforehand; a mismatch is refused before anything is
    // written.
    if (!p || p->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    return Read([&](const DS3DLISTENER& l) { *p = l; });
  }
  STDMETHOD(GetDistanceFactor)(D3DVALUE* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    return Read([&](const DS3DLISTENER& l) { *v = l.flDistanceFactor; });
  }
  STDMETHOD(GetDopplerFactor)(D3DVALUE* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    return Read([&](const DS3DLISTENER& l) { *v = l.flDopplerFactor; });
  }
  STDMETHOD(GetOrientation)(D3DVECTOR* front, D3DVECTOR* top) override {
    if (!front || !top) return DSERR_INVALIDPARAM;
    return Read([&](const DS3DLISTENER& l) {
      *front = l.vOrientFront;
      *top = l.vOrientTop;
    });
  }
  STDMETHOD(GetPosition)(D3DVECTOR* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    return Read([&](const DS3DLISTENER& l) { *v = l.vPosition; });
  }
  STDMETHOD(GetRolloffFactor)(D3DVALUE* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    return Read([&](const DS3DLISTENER& l) { *v = l.flRolloffFactor; });
  }
  STDMETHOD(GetVelocity)(D3DVECTOR* v) override {
    if (!v) return DSERR_INVALIDPARAM;
    return Read([&](const DS3DLISTENER& l) { *v = l.vVelocity; });
  }
  STDMETHOD(SetAllParameters)(LPCDS3DLISTENER p, DWORD apply) override {
    // All checks come before the lock and Write, so a refused record changes neither the applied
    // nor the pending listener.
    if (!p || p->dwSize != sizeof(DS3DLISTENER) || p->flDistanceFactor <= 0.0f ||
        p->flRolloffFactor < DS3D_MINROLLOFFFACTOR || p->flRolloffFactor > DS3D_MAXROLLOFFFACTOR)
      return DSERR_INVALIDPARAM;
    return Write(apply, [&](DS3DLISTENER& l) { l = *p; });
  }
  STDMETHOD(SetDistanceFactor)(D3DVALUE v, DWORD apply) override {
    if (v <= 0.0f) return DSERR_INVALIDPARAM;
    return Write(apply, [&](DS3DLISTENER& l) { l.flDistanceFactor = v; });
  }
  STDMETHOD(SetDopplerFactor)(D3DVALUE v, DWORD apply) override {
    // Zero is a valid Doppler factor, unlike the distance factor, which must be above zero.
    if (v < 0.0f || v > 10.0f) return DSERR_INVALIDPARAM;
    return Write(apply, [&](DS3DLISTENER& l) { l.flDopplerFactor = v; });
  }
  STDMETHOD(SetOrientation)(D3DVALUE xf, D3DVALUE yf, D3DVALUE zf, D3DVALUE xt, D3DVALUE yt, D3DVALUE zt,
                            DWORD apply) override {
    // Both vectors change inside one locked Write, so nobody holding the lock can see a new front
    // with an old top.
    return Write(apply, [&](DS3DLISTENER& l) {
      l.vOrientFront = {xf, yf, zf};
      l.vOrientTop = {xt, yt, zt};
    });
  }
  STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return Write(apply, [&](DS3DLISTENER& l) { l.vPosition = {x, y, z}; });
  }
  STDMETHOD(SetRolloffFactor)(D3DVALUE v, DWORD apply) override {
    if (v < DS3D_MINROLLOFFFACTOR || v > DS3D_MAXROLLOFFFACTOR) return DSERR_INVALIDPARAM;
    return Write(apply, [&](DS3DLISTENER& l) { l.flRolloffFactor = v; });
  }
  STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return Write(apply, [&](DS3DLISTENER& l) { l.vVelocity = {x, y, z}; });
  }
  STDMETHOD(CommitDeferredSettings)() override {
    // The lock is held over the whole commit, as CommitDeferredLocked requires. Changes deferred
    // together therefore take effect together, between two mixing passes.
    std::lock_guard<std::mutex> guard(Mixer().lock);
    CommitDeferredLocked();
    return DS_OK;
  }

 private:
  template <class F>
  HRESULT Read(F f) {
    std::lock_guard<std::mutex> guard(Mixer().lock);
    MixerState& state = Mixer();
    // While deferred changes wait, getters return the pending settings rather than the applied
    // ones.
    f(state.listenerPending ? state.pendingListener : state.listener);
    return DS_OK;
  }
  template <class F>
  HRESULT Write(DWORD apply, F f) {
    std::lock_guard<std::mutex> guard(Mixer().lock);
    MixerState& state = Mixer();
    if (apply == DS3D_DEFERRED) {
      // The first deferred change starts from the applied settings, so fields it does not touch
      // keep their values; later ones build on the same pending copy.
      if (!state.listenerPending) state.pendingListener = state.listener;
      f(state.pendingListener);
      state.listenerPending = true;
    } else if (state.listenerPending) {
      // An immediate change is laid over the pending copy and all of it is applied: a deferred
      // position followed by an immediate rolloff factor makes both current and leaves no listener
      // change waiting.
      f(state.pendingListener);
      state.listener = state.pendingListener;
      state.listenerPending = false;
    } else {
      f(state.listener);
    }
    return DS_OK;
  }
};

class PrimaryBuffer : public RefCounted<IDirectSoundBuffer> {
 public:
  explicit PrimaryBuffer(DWORD flags) : flags_(flags), listener_(this) {}
  virtual ~PrimaryBuffer() = default;

  STDMETHOD(QueryInterface)(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer) {
      *object = static_cast<IDirectSoundBuffer*>(this);
    } else if (riid == IID_IDirectSound3DListener && (flags_ & DSBCAPS_CTRL3D)) {
      *object = &listener_;
    } else {
      return E_NOINTERFACE;
    }
    // The listener is a member of this buffer, so for either interface the reference is taken on
    // the buffer itself.
    AddRef();
    return S_OK;
  }

  STDMETHOD(GetCaps)(LPDSBCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    caps->dwFlags = flags_ | DSBCAPS_LOCSOFTWARE;
    // A tenth of a second, rounded down to whole frames: 11025 Hz, 16-bit mono is 22050 bytes a
    // second, so 2205 becomes 2204. The division needs a primaryFormat with a nonzero nBlockAlign.
    caps->dwBufferBytes = Mixer().primaryFormat.nAvgBytesPerSec / 10 / Mixer().primaryFormat.nBlockAlign *
                          Mixer().primaryFormat.nBlockAlign;
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }
  STDMETHOD(GetCurrentPosition)(LPDWORD play, LPDWORD write) override {
    if (play) *play = 0;
    if (write) *write = 0;
    return DS_OK;
  }
  STDMETHOD(GetFormat)(LPWAVEFORMATEX format, DWORD allocated, LPDWORD written) override {
    if (!format && !written) return DSERR_INVALIDPARAM;
    if (!format) {
      *written = sizeof(WAVEFORMATEX);
      return DS_OK;
    }
    // Needed because SetFormat may replace the shared format on another thread during the copy.
    std::lock_guard<std::mutex> guard(Mixer().lock);
    const DWORD n = std::min<DWORD>(allocated, sizeof(WAVEFORMATEX));
    std::memcpy(format, &Mixer().primaryFormat, n);
    if (written) *written = n;
    return DS_OK;
  }
  STDMETHOD(GetVolume)(LPLONG volume) override {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (!volume) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    *volume = Mixer().primaryVolume;
    return DS_OK;
  }
  STDMETHOD(GetPan)(LPLONG) override { return DSERR_CONTROLUNAVAIL; }
  STDMETHOD(GetFrequency)(LPDWORD) override { return DSERR_CONTROLUNAVAIL; }
  STDMETHOD(GetStatus)(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    *status = DSBSTATUS_LOCSOFTWARE;
    return DS_OK;
  }
  // Writing the primary buffer directly is not offered.
  STDMETHOD(Lock)(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override { return DSERR_PRIOLEVELNEEDED; }
  STDMETHOD(Play)(DWORD, DWORD, DWORD flags) override {
    // No state changes here; the call only insists on the looping flag.
    return (flags & DSBPLAY_LOOPING) ? DS_OK : DSERR_INVALIDPARAM;
  }
  STDMETHOD(SetCurrentPosition)(DWORD) override { return DSERR_INVALIDCALL; }
  STDMETHOD(SetFormat)(LPCWAVEFORMATEX format) override {
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM || (format->nChannels != 1 && format->nChannels != 2) ||
        (format->wBitsPerSample != 8 && format->wBitsPerSample != 16) || format->nSamplesPerSec < 8000 ||
        format->nSamplesPerSec > 192000)
      return DSERR_BADFORMAT;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    // The level constants rise from normal through priority to write-primary, so one comparison
    // covers every level that may change the format. A device at normal level can create buffers
    // but is refused here.
    if (Mixer().cooperativeLevel < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
    WAVEFORMATEX f = *format;
    // The dependent fields are computed, not taken from the caller: 2 channels of 16 bits give 4
    // bytes a frame, and at 44100 Hz 176400 bytes a second. GetCaps divides by the result, which
    // the checks above keep nonzero.
    f.nBlockAlign = static_cast<WORD>(f.nChannels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    f.cbSize = 0;
    Mixer().primaryFormat = f;
    return DS_OK;
  }
  STDMETHOD(SetVolume)(LONG volume) override {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    // Stored in the mixer, so the volume outlasts this buffer and is seen by any other primary
    // buffer.
    Mixer().primaryVolume = volume;
    return DS_OK;
  }
  STDMETHOD(SetPan)(LONG) override { return DSERR_CONTROLUNAVAIL; }
  STDMETHOD(SetFrequency)(DWORD) override { return DSERR_CONTROLUNAVAIL; }
  STDMETHOD(Stop)() override { return DS_OK; }
  STDMETHOD(Unlock)(LPVOID, DWORD, LPVOID, DWORD) override { return DSERR_INVALIDCALL; }
  STDMETHOD(Restore)() override { return DS_OK; }

 private:
  DWORD flags_;
  Listener listener_;
};


class Device : public RefCounted<IDirectSound8> {
 public:
  Device() {
    std::lock_guard<std::mutex> guard(Mixer().lock);
    ++Mixer().devices;
  }
  // Counterpart of the count raised in the constructor. It is called without holding the mixer
  // lock.
  virtual ~Device() { DeviceReleased(); }

  STDMETHOD(QueryInterface)(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDirectSound && riid != IID_IDirectSound8) return E_NOINTERFACE;
    *object = static_cast<IDirectSound8*>(this);
    AddRef();
    return S_OK;
  }

  STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer) override {
    // Cleared first, so every failure below leaves the caller with null.
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    if (!desc || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
    {
      // The inner block frees the lock before the create functions run. CreatePrimaryBuffer and
      // the SecondaryBuffer constructor take it again, so holding it across them would deadlock.
      std::lock_guard<std::mutex> guard(Mixer().lock);
      // Zero means no level has been set since DirectSoundCreate8 last reset it.
      if (Mixer().cooperativeLevel == 0) return DSERR_PRIOLEVELNEEDED;
    }
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) return CreatePrimaryBuffer(desc, buffer);
    return CreateSecondaryBuffer(desc, buffer);
  }
  STDMETHOD(GetCaps)(LPDSCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    // Clears everything behind dwSize, so the capabilities not filled in below read as 0 and the
    // caller's size field survives.
    std::memset(reinterpret_cast<BYTE*>(caps) + sizeof(DWORD), 0, sizeof(DSCAPS) - sizeof(DWORD));
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                    DSCAPS_SECONDARY16BIT;
    caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
    caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
    caps->dwPrimaryBuffers = 1;
    // The mixer takes any number of buffers; it reports 64 mixing slots.
    const DWORD slots = 64;
    // The cap keeps the unsigned subtraction below from wrapping: with 70 voices used is 64 and 0
    // slots are free, where 64 - 70 would give a huge number. The list covers the secondary
    // buffers of all devices.
    const DWORD used = std::min<DWORD>(slots, static_cast<DWORD>(Mixer().voices.size()));
    DWORD used3D = 0;
    // 3D buffers are counted apart and capped the same way, as they fill the 3D slots as well as
    // the general ones.
    for (const Voice* voice : Mixer().voices) used3D += (voice->flags & DSBCAPS_CTRL3D) ? 1 : 0;
    used3D = std::min(slots, used3D);
    caps->dwMaxHwMixingAllBuffers = caps->dwMaxHwMixingStaticBuffers = caps->dwMaxHwMixingStreamingBuffers = slots;
    caps->dwFreeHwMixingAllBuffers = caps->dwFreeHwMixingStaticBuffers = caps->dwFreeHwMixingStreamingBuffers =
        slots - used;
    caps->dwMaxHw3DAllBuffers = caps->dwMaxHw3DStaticBuffers = caps->dwMaxHw3DStreamingBuffers = slots;
    caps->dwFreeHw3DAllBuffers = caps->dwFreeHw3DStaticBuffers = caps->dwFreeHw3DStreamingBuffers = slots - used3D;
    return DS_OK;
  }
  STDMETHOD(DuplicateSoundBuffer)(LPDIRECTSOUNDBUFFER, LPDIRECTSOUNDBUFFER* duplicate) override {
    if (duplicate) *duplicate = nullptr;
    return DSERR_UNSUPPORTED;
  }
  STDMETHOD(SetCooperativeLevel)(HWND, DWORD level) override {
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    // The window is ignored, and the level belongs to the shared mixer, so it applies to all live
    // devices.
    Mixer().cooperativeLevel = level;
    return DS_OK;
  }
  STDMETHOD(Compact)() override { return DS_OK; }
  STDMETHOD(GetSpeakerConfig)(LPDWORD config) override {
    if (!config) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    if (Mixer().speakerConfigFails) return DSERR_GENERIC;
    *config = Mixer().speakerConfig;
    return DS_OK;
  }
  STDMETHOD(SetSpeakerConfig)(DWORD config) override {
    // DSSPEAKER_CONFIG keeps only the low byte, so geometry bits do not affect the check. The full
    // value is stored, and GetSpeakerConfig returns it with the geometry.
    if (DSSPEAKER_CONFIG(config) > DSSPEAKER_7POINT1) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(Mixer().lock);
    Mixer().speakerConfig = config;
    return DS_OK;
  }
  // A Device is ready for use once constructed, so there is nothing left to initialise.
  STDMETHOD(Initialize)(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }
  STDMETHOD(VerifyCertification)(LPDWORD certified) override {
    if (!certified) return DSERR_INVALIDPARAM;
    *certified = 0;  // DS_UNCERTIFIED
    return DS_OK;
  }

 private:
};

}  // namespace

HRESULT CreatePrimaryBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer) {
  // A primary buffer is described without size or format; its format is set afterwards through
  // SetFormat.
  if (desc->dwBufferBytes != 0 || desc->lpwfxFormat || (desc->dwFlags & (DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLFX)))
    return DSERR_INVALIDPARAM;
  {
    std::lock_guard<std::mutex> guard(Mixer().lock);
    // The refusal applies only when volume control is requested, so a caller can try again without
    // DSBCAPS_CTRLVOLUME.
    if ((desc->dwFlags & DSBCAPS_CTRLVOLUME) && Mixer().primaryVolumeRefused) return DSERR_CONTROLUNAVAIL;
  }
  *buffer = new PrimaryBuffer(desc->dwFlags);
  return DS_OK;
}

}  // namespace Audio
}  // namespace Platform

extern "C" HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA pDSEnumCallback, LPVOID pContext) {
  if (!pDSEnumCallback) return DSERR_INVALIDPARAM;
  {
    // The block ends before the callbacks run, so a callback may itself call DirectSoundCreate8,
    // which takes this lock. With no device present the call succeeds without invoking the
    // callback.
    std::lock_guard<std::mutex> guard(Platform::Audio::Mixer().lock);
    if (!Platform::Audio::Mixer().devicePresent) return DS_OK;
  }
  // The primary sound driver, then the one device behind it.
  static GUID device = {0x8A3F2C10, 0x5E21, 0x4B7D, {0x9C, 0x41, 0x1E, 0x6B, 0x30, 0xD2, 0x77, 0x15}};
  // A null GUID stands for the primary driver. A callback returning FALSE ends the enumeration,
  // which still counts as success.
  if (!pDSEnumCallback(nullptr, "Primary Sound Driver", "", pContext)) return DS_OK;
  // The GUID is static, so the pointer passed here stays valid after the enumeration returns. The
  // result is ignored because no further device follows.
  pDSEnumCallback(&device, "Software Mixer", "platform-mixer", pContext);
  return DS_OK;
}

// The device GUID is not looked at: any value, null included, leads to the same software mixer.
extern "C" HRESULT WINAPI DirectSoundCreate8(LPCGUID, LPDIRECTSOUND8* ppDS8, LPUNKNOWN pUnkOuter) {
  if (!ppDS8) return DSERR_INVALIDPARAM;
  *ppDS8 = nullptr;
  if (pUnkOuter) return DSERR_NOAGGREGATION;
  {
    // Released before the Device is constructed, because its constructor takes the same lock to
    // raise the device count.
    std::lock_guard<std::mutex> guard(Platform::Audio::Mixer().lock);
    if (!Platform::Audio::Mixer().devicePresent) return DSERR_NODRIVER;
    // A new device starts with the default state.
    Platform::Audio::Mixer().cooperativeLevel = 0;
  }
  *ppDS8 = new Platform::Audio::Device;
  return DS_OK;
}
