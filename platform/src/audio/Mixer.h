// The software mixer behind DirectSound: the live buffers, the listener,
// the primary format and the output. One lock guards all of it.
#pragma once

#include <windows.h>
#include <dsound.h>

#include <mutex>
#include <vector>

namespace Platform {
namespace Audio {

// The mixing state of one secondary buffer.
struct Voice {
  DWORD flags = 0;
  WAVEFORMATEX format{};
  std::vector<BYTE> memory;
  double position = 0.0;  // frames, fractional while resampling
  bool playing = false;
  bool looping = false;
  bool lost = false;
  LONG volume = 0;
  LONG pan = 0;
  DWORD frequency = 0;
  DS3DBUFFER params{};   // applied
  DS3DBUFFER pending{};  // set with DS3D_DEFERRED, applied by CommitDeferredSettings
  bool hasPending = false;

  DWORD Frames() const { return static_cast<DWORD>(memory.size() / format.nBlockAlign); }
};

struct MixerState {
  std::mutex lock;
  std::vector<Voice*> voices;
  WAVEFORMATEX primaryFormat{};
  LONG primaryVolume = 0;
  DS3DLISTENER listener{};
  DS3DLISTENER pendingListener{};
  bool listenerPending = false;
  // Test hooks
  bool devicePresent = true;
  bool primaryVolumeRefused = false;
  DWORD speakerConfig = DSSPEAKER_STEREO;
  bool speakerConfigFails = false;
  int restoreFailures = 0;
  int devices = 0;  // live IDirectSound8 objects
  DWORD cooperativeLevel = 0;
};

MixerState& Mixer();
// Defaults of a fresh 3D buffer and listener.
DS3DBUFFER Default3DBuffer();
DS3DLISTENER DefaultListener();
// Starts the real-time mixing thread unless mixing is stepped; called when
// a buffer starts to play. Stops it when the last device goes.
void EnsureMixing();
void DeviceReleased();
// Mixes `frames` frames into the output; lock held.
void MixLocked(DWORD frames);
// Applies every deferred 3D setting; lock held.
void CommitDeferredLocked();

}  // namespace Audio
}  // namespace Platform
