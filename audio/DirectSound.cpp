// The DirectSound device: start-up, capability and speaker logging, the
// volume law.
#include "DirectSound.h"

#include "SoundObject.h"

#include <Log.h>
#include <dxerr.h>
#include <objbase.h>

#include <cmath>

// Brings up the DirectSound device for the whole process and converts between volume percents and
// DirectSound levels. InitDirectSound fills the device, primary buffer and listener pointers in
// that order, each made from the one before, and logs the device's abilities and speaker set-up on
// the way. The two logging helpers call through g_pDS, so they need the device to exist. The
// conversion functions use no shared state and can be called at any time.
IDirectSound8* g_pDS = nullptr;
IDirectSoundBuffer* g_pDSBPrimary = nullptr;
IDirectSound3DListener8* g_pDSListener = nullptr;
DSCAPS g_DSCaps;
DS3DLISTENER g_DSListenerParams;
D3DVECTOR g_vListenerPosition = {0.0f, 0.0f, 0.0f};
Startup::Global<std::list<SoundObject*>> g_SoundObjects;

// The list is not built by an ordinary static constructor: this row supplies the functions that
// construct and destroy it, so it may be used only between those two calls.
void AddAudioRows() {
  Startup::AddRow(
      Startup::SoundObjectList, [] { g_SoundObjects.Construct(); }, [] { g_SoundObjects.Destroy(); });
}

// Returning TRUE asks DirectSound to go on to the next device; FALSE would end the enumeration
// after this one.
BOOL CALLBACK LogSoundDevice(LPGUID, LPCSTR description, LPCSTR module, LPVOID) {
  LogPrintf(MainLog, " Sound device: %s\n", description);
  LogPrintf(MainLog, " Device module: %s\n", module);
  return TRUE;
}

void GetSoundDeviceBufferCaps() {
  // DirectSound checks dwSize to know which structure it is given, so it must be set before
  // GetCaps.
  g_DSCaps.dwSize = sizeof(DSCAPS);
  HRESULT hr = g_pDS->GetCaps(&g_DSCaps);
  if (FAILED(hr)) LogPrintf(MainLog, "  GetSoundDeviceBufferCaps error: GetCaps returned %s\n", DXGetErrorStringA(hr));
  LogPrintf(MainLog, " Sound device parameters:\n");
  if (g_DSCaps.dwFlags & DSCAPS_EMULDRIVER)
    LogPrintf(MainLog, "  is being emulated through the waveform-audio functions\n");
  if (g_DSCaps.dwFlags & DSCAPS_PRIMARY16BIT)
    LogPrintf(MainLog, "  supports primary sound buffers with 16-bit samples\n");
  if (g_DSCaps.dwFlags & DSCAPS_PRIMARYSTEREO) LogPrintf(MainLog, "  supports stereo primary buffers\n");
  if (g_DSCaps.dwFlags & DSCAPS_SECONDARY16BIT)
    LogPrintf(MainLog, "  supports hardware-mixed secondary sound buffers with 16-bit samples\n");
  if (g_DSCaps.dwFlags & DSCAPS_SECONDARYSTEREO)
    LogPrintf(MainLog, "  supports hardware-mixed stereo secondary buffers\n");
  LogPrintf(MainLog, "  supports sample rates from %u Hz to %u Hz\n", g_DSCaps.dwMinSecondarySampleRate,
            g_DSCaps.dwMaxSecondarySampleRate);
  LogPrintf(MainLog, "  number of unallocated static buffers %u\n", g_DSCaps.dwFreeHwMixingStaticBuffers);
  LogPrintf(MainLog, "  maximum number of static buffers %u\n", g_DSCaps.dwMaxHwMixingStaticBuffers);
  LogPrintf(MainLog, "  number of unallocated 3-D buffers %u\n", g_DSCaps.dwFreeHw3DStaticBuffers);
  LogPrintf(MainLog, "  maximum number of static 3-D buffers %u\n", g_DSCaps.dwMaxHw3DStaticBuffers);
}

std::string GetSoundDeviceSpeakerConfig() {
  DWORD config = 0;
  HRESULT hr = g_pDS->GetSpeakerConfig(&config);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %s\n", DXGetErrorStringA(hr));
    return "unknown speaker config";
  }
  // The value packs the speaker layout into its low byte and the stereo angle into a higher one.
  // Comparing the whole value would miss stereo with an angle: 0x000A0004 is stereo (4) with the
  // narrow angle of 10 degrees.
  switch (DSSPEAKER_CONFIG(config)) {
    case DSSPEAKER_DIRECTOUT:
      return "The audio is passed through directly, without being configured for speakers.";
    case DSSPEAKER_HEADPHONE:
      return "The audio is played through headphones.";
    case DSSPEAKER_MONO:
      return "The audio is played through a single speaker.";
    case DSSPEAKER_QUAD:
      return "The audio is played through quadraphonic speakers.";
    case DSSPEAKER_STEREO: {
      std::string text = "The audio is played through stereo speakers.\n";
      // An angle that matches no case adds nothing, and the text then ends after its first
      // sentence and line break.
      switch (DSSPEAKER_GEOMETRY(config)) {
        case DSSPEAKER_GEOMETRY_MIN:
          text += "The speakers are directed over an arc of 5 degrees.";
          break;
        case DSSPEAKER_GEOMETRY_NARROW:
          text += "The speakers are directed over an arc of 10 degrees.";
          break;
        case DSSPEAKER_GEOMETRY_WIDE:
          text += "The speakers are directed over an arc of 20 degrees.";
          break;
        case DSSPEAKER_GEOMETRY_MAX:
          text += "The speakers are directed over an arc of 180 degrees.";
          break;
      }
      return text;
    }
    case DSSPEAKER_SURROUND:
      return "The audio is played through surround speakers.";
    case DSSPEAKER_5POINT1:
      return "The audio is played through a speaker arrangement of five surround speakers with a subwoofer.";
    case DSSPEAKER_7POINT1:
      return "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer.";
  }
  return "unknown speaker config";
}

HRESULT InitDirectSound(HWND hWnd) {
  // COM is set up per thread, so this serves the calling thread. If COM was already initialised
  // there in the same mode, the call returns S_FALSE, which passes the FAILED test.
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  InitDirectSound error: CoInitialize returned %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  DirectSoundEnumerateA(LogSoundDevice, nullptr);
  hr = DirectSoundCreate8(nullptr, &g_pDS, nullptr);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  InitDirectSound error: DirectSoundCreate8 returned %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  GetSoundDeviceBufferCaps();
  LogPrintf(MainLog, "%s\n", GetSoundDeviceSpeakerConfig().c_str());
  // Priority level is needed for the SetFormat call on the primary buffer further down; at the
  // normal level DirectSound refuses it.
  hr = g_pDS->SetCooperativeLevel(hWnd, DSSCL_PRIORITY);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  InitDirectSound error: SetCooperativeLevel returned %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  // Zeroing matters beyond tidiness: a primary buffer must be requested with a size of 0 and no
  // format pointer.
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(DSBUFFERDESC);
  // The 3D flag is what makes the listener interface available from this buffer, so it is kept in
  // both attempts.
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
  hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %s\n",
              DXGetErrorStringA(hr));
    // Volume control on the primary buffer is optional, so a refusal leads to a second attempt
    // without it. Only the failure of that attempt ends the start-up.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
    if (FAILED(hr)) {
      LogPrintf(MainLog, "  InitDirectSound error: CreateSoundBuffer returned %s\n", DXGetErrorStringA(hr));
      return hr;
    }
  }
  hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener8, reinterpret_cast<void**>(&g_pDSListener));
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %s\n",
              DXGetErrorStringA(hr));
    return hr;
  }
  g_DSListenerParams.dwSize = sizeof(DS3DLISTENER);
  g_pDSListener->GetAllParameters(&g_DSListenerParams);

  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  // The derived fields must agree with each other: 2 channels of 16 bits make 4 bytes per frame,
  // and 44100 frames of 4 bytes make 176400 bytes per second.
  format.nAvgBytesPerSec = 176400;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  hr = g_pDSBPrimary->SetFormat(&format);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  InitDirectSound error: SetFormat returned %s\n", DXGetErrorStringA(hr));
    return hr;
  }
  return S_OK;
}

// Maps 1 to 100 percent logarithmically onto DirectSound's hundredths of a decibel: 100 gives 0,
// 50 gives -1505 and 10 gives -5000. Zero is handled apart because its logarithm is not finite.
// Adding 0.5 before floor rounds to the nearest step.
LONG VolumeToDirectSound(UINT percent) {
  if (percent == 0) return DSBVOLUME_MIN;
  return static_cast<LONG>(std::floor(5000.0f * std::log10(static_cast<float>(percent) * 0.01f) + 0.5f));
}

// The inverse of VolumeToDirectSound: -1505 gives 10 to the power -0.301, about 0.5, and so 50.
// The lowest level needs its own case, as the formula would turn -10000 into 1 percent. Since 1
// percent also maps to -10000, it reads back as 0.
UINT DirectSoundToVolume(LONG volume) {
  if (volume == DSBVOLUME_MIN) return 0;
  return static_cast<UINT>(std::floor(100.0f * std::pow(10.0f, static_cast<float>(volume) * 0.0002f) + 0.5f));
}
