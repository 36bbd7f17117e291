// The process-wide DirectSound device, its primary buffer and listener, and
// the volume law between percents and hundredths of a decibel.
#pragma once

#include <windows.h>
#include <dsound.h>

#include <StartupGlobals.h>

#include <list>
#include <string>

class SoundObject;

extern IDirectSound8* g_pDS;
extern IDirectSoundBuffer* g_pDSBPrimary;
extern IDirectSound3DListener8* g_pDSListener;
extern DSCAPS g_DSCaps;
extern DS3DLISTENER g_DSListenerParams;
// The listener position in scene axes.
extern D3DVECTOR g_vListenerPosition;
extern Startup::Global<std::list<SoundObject*>> g_SoundObjects;

HRESULT InitDirectSound(HWND hWnd);
BOOL CALLBACK LogSoundDevice(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context);
void GetSoundDeviceBufferCaps();
std::string GetSoundDeviceSpeakerConfig();

LONG VolumeToDirectSound(UINT percent);
UINT DirectSoundToVolume(LONG volume);

// Adds the start-up row of the list of sound objects.
void AddAudioRows();
