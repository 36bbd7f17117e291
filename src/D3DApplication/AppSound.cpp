// The application's sounds and music: DirectSound start-up, loading, volume,
// the 3D listener following the camera, shutdown and the wallpaper options.
#include <dxerr.h>

#include <cstring>

#include "Camera.h"
#include "DirectSound.h"
#include "Log.h"
#include "MusicPlayer.h"
#include "RegistryHelpers.h"
#include "Scene.h"
#include "ScreensaverApp.h"

namespace {

// Starts DirectSound, loads sounds and makes the 3D listener follow the scene camera. InitSound
// has to come before loading, because LoadSoundFile fills a sound only when m_bSoundActive is set;
// otherwise it still adds an empty one to m_Sounds. The volume and release methods walk that list.
// The wallpaper switches change the settings tree, then either act on the current sounds or music
// or set a flag, and store the one value in the registry.
const char kSourceUnit[] = "src\\D3DApplication\\ScreensaverAppInclude";

void LogSourceError(unsigned int line) { LogPrintf(MainLog, "Error in %s, line %u\n", kSourceUnit, line); }

// Names of at least 5 characters ending exactly in ".wav" or ".WAV" are wave
// sounds; everything else is Ogg Vorbis.
int SoundKind(const char* name) {
  const size_t length = name ? strlen(name) : 0;
  // A null name has length 0 and leaves here, so the suffix pointer is formed only inside a real
  // string.
  if (length < 5) return 1;
  const char* suffix = name + length - 4;
  return strcmp(suffix, ".wav") == 0 || strcmp(suffix, ".WAV") == 0 ? 0 : 1;
}

}  // namespace

Object* CScreensaverApp::FindSceneObject(const std::string& name) {
  return m_pMainScene ? m_pMainScene->GetObject(name, Object::kNode) : nullptr;
}

Camera* CScreensaverApp::GetSceneCamera() { return m_pMainScene ? m_pMainScene->GetCurrentCamera() : nullptr; }

void CScreensaverApp::InitSound() {
  // The flag is cleared before the attempt, so a failed start is not repeated on the next call.
  if (m_bSoundPending) {
    m_bSoundPending = false;
    const bool disabled = m_Settings.GetOrCreate("DisableSound").GetInt() != 0;
    if (!disabled && SUCCEEDED(InitDirectSound(m_hWnd))) {
      m_bSoundActive = true;
      Object* first = FindSceneObject("Dummy_meter01");
      Object* second = FindSceneObject("Dummy_meter02");
      if (first && second) SetDistanceFactor(*first->GetPosition(), *second->GetPosition());
    } else if (!disabled) {
      LogPrintf(MainLog, "Warning: DirectSound init failed!\n");
      // Later reads of the setting now see sound as switched off; only the tree in memory changes
      // here.
      m_Settings.GetOrCreate("DisableSound") = NodeValue(1);
    }
  }
  if (m_bMusicPending) {
    m_bMusicPending = false;
    // The player is made even with music disabled, so ToggleMusicInWallpaper can still change its
    // setting.
    m_pMusicPlayer = new CMusicPlayer();
    if (m_Settings.GetOrCreate("DisableMusic").GetInt() != 0) return;
    // Music shares the DirectSound started for the sounds, and tries to start it itself when they
    // are disabled or failed.
    if (m_bSoundActive || SUCCEEDED(InitDirectSound(m_hWnd))) {
      m_bMusicActive = true;
    } else {
      LogPrintf(MainLog, "Warning: DirectSound init failed!\n");
      m_Settings.GetOrCreate("DisableMusic") = NodeValue(1);
    }
  }
}

void CScreensaverApp::SetDistanceFactor(const D3DXVECTOR3& first, const D3DXVECTOR3& second) {
  const D3DXVECTOR3 between = second - first;
  const float distance = D3DXVec3Length(&between);
  if (distance == 0.0f) {
    // Dummies at one place give no scale: the start-up's factor stays.
    LogSourceError(2713);
    return;
  }
  // DirectSound wants metres per unit, and the two dummies stand one metre apart: a distance of 40
  // units gives 0.025.
  const float factor = 1.0f / distance;
  if (!g_pDSListener) {
    LogSourceError(2713);
    return;
  }
  const HRESULT hr = g_pDSListener->SetDistanceFactor(factor, DS3D_IMMEDIATE);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  SetDistanceFactor error: SetDistanceFactor returned %s\n", DXGetErrorStringA(hr));
  }
  // Kept even after a failed call, since UpdateListener sends the whole structure and would
  // otherwise bring back the old factor.
  g_DSListenerParams.flDistanceFactor = factor;
  if (SUCCEEDED(hr)) {
    LogPrintf(MainLog, " SetDistanceFactor: %f\n", factor);
  } else {
    LogSourceError(2713);
  }
}

// The result is never null: with sound off or after a failed load the caller still gets an object.
// It belongs to m_Sounds, and ReleaseSounds deletes it.
SoundObject* CScreensaverApp::LoadSoundFile(const char* name, bool frequencyControl) {
  SoundObject* sound = new SoundObject();
  if (m_bSoundActive) {
    if (name) LogPrintf(MainLog, "Loading sound %s\n", name);
    if (FAILED(sound->Create(name, SoundKind(name), true, frequencyControl))) {
      LogSourceError(2856);
    } else if (FAILED(sound->SetVolume(
                   static_cast<UINT>(m_Settings.GetOrCreate("SoundsVolumePercentage").GetInt())))) {
      LogSourceError(2850);
    }
  }
  if (m_Sounds.empty()) {
    // The first sound plays once, silently, so the first audible one starts
    // without delay.
    UINT volume = 0;
    // The volume is noted so it can be put back after the silent run; without a buffer or a
    // reading it stays 0.
    if (sound->m_pDSBuffer) {
      LONG level = 0;
      const HRESULT hr = sound->m_pDSBuffer->GetVolume(&level);
      if (SUCCEEDED(hr)) {
        volume = DirectSoundToVolume(level);
      } else {
        LogPrintf(MainLog, "  SoundObject::GetVolume error: GetVolume for %s returned %s\n", sound->m_Name.c_str(),
                  DXGetErrorStringA(hr));
      }
    }
    sound->SetVolume(0);
    sound->PlayBuffer(false);
    sound->Stop();
    sound->SetVolume(volume);
  }
  m_Sounds.push_back(sound);
  return sound;
}

SoundObject* CScreensaverApp::LoadSound(const std::string& name) { return LoadSoundFile(name.c_str(), false); }

void CScreensaverApp::SetSoundsVolume(int percent, bool only3D) {
  for (SoundObject* sound : m_Sounds) {
    if (!sound || (only3D && !sound->m_pDS3DBuffer)) continue;
    const int setting = m_Settings.GetOrCreate("SoundsVolumePercentage").GetInt();
    // The argument scales the stored setting: 50 percent of a setting of 80 gives 40, with
    // fractions cut off.
    sound->SetVolume(static_cast<UINT>(static_cast<int>(static_cast<float>(percent) * 0.01f * setting)));
  }
}

void CScreensaverApp::UpdateListener() {
  UpdateAllSounds();
  Camera* camera = GetSceneCamera();
  if (!camera) return;
  const D3DXVECTOR3 position = *camera->GetPosition();
  g_vListenerPosition = position;
  camera->UpdateView();
  const D3DXMATRIX& view = camera->m_View;
  // The view direction is the third column of the view matrix. Y and Z change places here and in
  // the position below, which turns Z-up scene axes into DirectSound's Y-up ones: (1, 2, 3)
  // becomes (1, 3, 2).
  const D3DXVECTOR3 front(view._13, view._33, view._23);
  camera->UpdateView();
  const D3DXVECTOR3& up = camera->m_UpVector;
  const D3DXVECTOR3 top = camera->m_bZUp ? up : D3DXVECTOR3(up.x, up.z, up.y);

  g_DSListenerParams.vPosition = D3DVECTOR{position.x, position.z, position.y};
  g_DSListenerParams.vVelocity = D3DVECTOR{0.0f, 0.0f, 0.0f};
  g_DSListenerParams.vOrientFront = front;
  g_DSListenerParams.vOrientTop = top;
  // With no velocity and no Doppler factor, camera movement does not bend the pitch.
  g_DSListenerParams.flDopplerFactor = 0.0f;
  if (g_pDSListener) g_pDSListener->SetAllParameters(&g_DSListenerParams, DS3D_IMMEDIATE);
}

void CScreensaverApp::ReleaseSounds() {
  for (SoundObject*& sound : m_Sounds) {
    if (!sound) continue;
    if (sound->m_pDSBuffer) sound->Stop();
    SoundObject::Delete(sound);
    // The list keeps its length; SetSoundsVolume and another call of this method pass over the
    // null entries.
    sound = nullptr;
  }
  if (!m_pMusicPlayer) return;
  m_pMusicPlayer->Stop();
  for (MusicTrack* track : m_pMusicPlayer->m_Tracks) {
    track->Release();  // the track's own clean-up, not a COM reference
    delete track;
  }
  m_pMusicPlayer->m_Tracks.clear();
  if (m_pMusicPlayer->m_hBassLibrary) {
    // BASS_Free lives in the library, so it must run before the library is unloaded.
    if (m_pMusicPlayer->m_Bass.BASS_Free) m_pMusicPlayer->m_Bass.BASS_Free();
    FreeLibrary(m_pMusicPlayer->m_hBassLibrary);
    m_pMusicPlayer->m_hBassLibrary = nullptr;
  }
  delete m_pMusicPlayer;
  m_pMusicPlayer = nullptr;
}

bool CScreensaverApp::IsSoundsInWallpaper() { return m_Settings.GetOrCreate("SoundsInWallpaper").GetInt() > 0; }

bool CScreensaverApp::IsMusicInWallpaper() { return m_Settings.GetOrCreate("MusicInWallpaper").GetInt() > 0; }

void CScreensaverApp::ToggleSoundsInWallpaper() {
  const int value = IsSoundsInWallpaper() ? 0 : 1;
  m_Settings.GetOrCreate("SoundsInWallpaper") = NodeValue(value);
  if (m_bActive) {
    ToggleMuteAllSounds();
  } else {
    m_bSoundsMutedByWallpaper = value != 0;
  }
  // The text is the tree's integer form, "2: 1" for on, so LoadFromRegistry can read it back.
  WriteRegistryValue(HKEY_LOCAL_MACHINE, GetSettingsKey().c_str(), "SoundsInWallpaper", FormatString("2: %u", static_cast<unsigned>(value)),
                     true);
}

void CScreensaverApp::ToggleMusicInWallpaper() {
  // Without a player nothing changes, not even the setting.
  if (!m_pMusicPlayer) return;
  const int value = IsMusicInWallpaper() ? 0 : 1;
  m_Settings.GetOrCreate("MusicInWallpaper") = NodeValue(value);
  if (m_bActive) {
    for (MusicTrack* track : m_pMusicPlayer->m_Tracks) track->ToggleMute();
  } else {
    m_bMusicMutedByWallpaper = value != 0;
  }
  WriteRegistryValue(HKEY_LOCAL_MACHINE, GetSettingsKey().c_str(), "MusicInWallpaper", FormatString("2: %u", static_cast<unsigned>(value)),
                     true);
}
