// One sound decoded whole into a static DirectSound buffer, optionally
// placed in 3D at a scene object.
#pragma once

#include "DirectSound.h"
#include "SoundRead.h"

#include <ComHolder.h>

#include <string>

class Object;

// The attached object's world position; defined by the scene graph with its
// Object.
D3DVECTOR GetAttachedObjectPosition(Object* object);

class SoundObject {
 public:
  class CLoadingProgressHandler {
   public:
    virtual ~CLoadingProgressHandler() = default;
    virtual void OnLoadingProgress(int current, int total) = 0;
  };

  SoundObject();
  ~SoundObject();
  SoundObject(const SoundObject&) = delete;
  SoundObject& operator=(const SoundObject&) = delete;

  // kind 0 wave, 1 Ogg.
  HRESULT Create(const char* name, int kind, bool is3D, bool frequencyControl);
  HRESULT CreateStaticBuffer(const char* name, int kind, bool is3D, bool frequencyControl);
  HRESULT FillBuffer();
  HRESULT RestoreBuffers();
  HRESULT PlayBuffer(bool loop);
  HRESULT Stop();
  bool IsPlaying();
  HRESULT SetPlayPosition(float seconds);
  HRESULT SetVolume(UINT percent);
  UINT GetVolume();
  HRESULT SetObjectProperties(float minDistance, float maxDistance);
  void Update();
  // Releases and frees one sound object (its destructor releases the
  // decoder and both buffers).
  static void Delete(SoundObject* object) { delete object; }

  ComHolder<IDirectSoundBuffer> m_pDSBuffer;
  ComHolder<IDirectSound3DBuffer> m_pDS3DBuffer;
  DS3DBUFFER m_Params3D;
  DWORD m_dwSize;
  float m_fDuration;
  CSoundRead* m_pReader;
  std::string m_Name;
  UINT m_uMinVolume;
  UINT m_uMaxVolume;
  UINT m_uVolume;
  bool m_bMuted;
  D3DVECTOR m_vPosition;
  Object* m_pObject;
  DWORD m_dwFrequency;

 private:
  // Opens a new reader of the kind for the name.
  HRESULT OpenReader(const char* name);

  int m_iKind;  // reader kind of the last creation, for refills
};

extern SoundObject::CLoadingProgressHandler* g_pSoundLoadingProgressHandler;

void UpdateAllSounds();
int ToggleMuteAllSounds();
