// Presents solid frames to adapter 0 (frame i: red 5 i, green 64, blue 128).
//   screen_film_probe <frames> [tone]   ends normally; with "tone" a 1 kHz
//                                       tone starts at frame 25, the mixer
//                                       stepped one 25th of a second a frame
//   screen_film_probe <frames> kill     kills itself after the last frame
//   screen_film_probe <frames> clock    the clock stands still but for 50 ms
//                                       after each present
#include <windows.h>
#include <d3d9.h>
#include <dsound.h>

#include <platform/audio.h>
#include <platform/d3d9_testing.h>
#include <platform/testing.h>

#include <signal.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A looping one-second 1 kHz tone, ready to play.
IDirectSoundBuffer* MakeTone(IDirectSound8* sound) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 44100;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = 88200;
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwBufferBytes = 88200;
  desc.lpwfxFormat = &format;
  IDirectSoundBuffer* buffer = nullptr;
  if (FAILED(sound->CreateSoundBuffer(&desc, &buffer, nullptr))) return nullptr;
  void* data = nullptr;
  DWORD bytes = 0;
  if (FAILED(buffer->Lock(0, 0, &data, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER))) return nullptr;
  auto* samples = static_cast<int16_t*>(data);
  for (DWORD i = 0; i < bytes / 2; ++i) {
    samples[i] = static_cast<int16_t>(16000.0 * std::sin(2.0 * 3.14159265358979 * 1000.0 * i / 44100.0));
  }
  buffer->Unlock(data, bytes, nullptr, 0);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int frames = std::atoi(argv[1]);
  const bool tone = argc > 2 && std::strcmp(argv[2], "tone") == 0;
  const bool kill = argc > 2 && std::strcmp(argv[2], "kill") == 0;
  const bool clock = argc > 2 && std::strcmp(argv[2], "clock") == 0;
  if (clock) Platform::SetManualClock(true);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = nullptr;
  if (!d3d || FAILED(Platform::D3D9Testing::CreateWindowedDevice(d3d, 64, 48, &device))) return 3;
  IDirectSound8* sound = nullptr;
  IDirectSoundBuffer* toneBuffer = nullptr;
  if (tone) {
    Platform::Audio::SetManualMixing(true);
    if (FAILED(DirectSoundCreate8(nullptr, &sound, nullptr))) return 4;
    sound->SetCooperativeLevel(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234)), DSSCL_PRIORITY);
    toneBuffer = MakeTone(sound);
    if (!toneBuffer) return 5;
  }
  for (int i = 0; i < frames; ++i) {
    if (tone && i == 25) toneBuffer->Play(0, 0, DSBPLAY_LOOPING);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB((i * 5) & 0xFF, 64, 128), 1.0f, 0);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    if (tone) Platform::Audio::StepMixer(44100 / 25);
    if (clock) Platform::AdvanceClock(50000);
  }
  if (kill) {
    std::printf("presented\n");
    std::fflush(stdout);
    raise(SIGKILL);
  }
  if (toneBuffer) toneBuffer->Release();
  if (sound) sound->Release();
  device->Release();
  d3d->Release();
  return 0;
}
