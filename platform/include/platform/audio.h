// Hooks for tests of the DirectSound mixer. The mixer's output goes to the
// WAV file named by the environment variable PLATFORM_AUDIO_WAV (a Linux
// path) when it is set as the output opens (at the first mixed block), else
// nowhere. The file's header is rewritten at every flush, so a killed run
// leaves a readable file.
#pragma once

#include <platform/wintypes.h>

namespace Platform {
namespace Audio {

// Frames of one mixing block of the real-time mixer (10 ms at 44100 Hz).
constexpr DWORD kMixBlockFrames = 441;

// Without a device DirectSoundEnumerateA lists nothing and
// DirectSoundCreate8 fails with DSERR_NODRIVER.
void SetDevicePresent(bool present);
// A primary buffer asked for with DSBCAPS_CTRLVOLUME fails with
// DSERR_CONTROLUNAVAIL while refused.
void SetPrimaryVolumeControlRefused(bool refused);
// The configuration GetSpeakerConfig answers (DSSPEAKER_...); with
// `fails` set GetSpeakerConfig fails with DSERR_GENERIC.
void SetSpeakerConfig(DWORD config, bool fails = false);

// Stepped mixing: the real-time mixing thread stays off and the mixer runs
// only through StepMixer, which mixes exactly `frames` frames.
void SetManualMixing(bool manual);
void StepMixer(DWORD frames);
// Paced mixing for runs on a virtual clock: with PLATFORM_AUDIO_PACE=<ms>
// (1 to 10000) the real-time mixing thread stays off and each Present of a
// Direct3D device mixes exactly that many milliseconds while a DirectSound
// device exists. Without the variable this does nothing.
void OnDevicePresent();
// Frames mixed since the output opened.
ULONGLONG MixedFrames();
// Writes what is pending and the header of the output file.
void FlushOutput();
// Closes the output file (the next mixed block opens it again, emptied).
void CloseOutput();

// Every secondary buffer becomes lost: its memory is cleared, it stops, and
// Lock, Play and Restore report DSERR_BUFFERLOST as DirectSound does. The
// next `restoreFailures` calls of Restore fail with DSERR_BUFFERLOST.
void LoseBuffers(int restoreFailures = 0);

// Back to a present device, volume control, stereo speakers, real-time
// mixing, output closed.
void Reset();

}  // namespace Audio
}  // namespace Platform
