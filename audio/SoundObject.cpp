// Sound objects: creation, filling, playing, volume and 3D placement.
#include "SoundObject.h"

#include <Log.h>
#include <dxerr.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <memory>

// Decodes a whole sound into a static DirectSound buffer and then plays, scales, mutes and places
// it. Create runs the full path: a reader is opened, a buffer of the decoded size is made, the
// data is copied in and the reader is closed. PlayBuffer first restores a lost buffer, which means
// opening the reader again by the stored name. Sounds register themselves in the shared
// g_SoundObjects list, which the update and mute functions at the end walk.
SoundObject::CLoadingProgressHandler* g_pSoundLoadingProgressHandler = nullptr;

// The scene graph's definition replaces this one; without it no Object
// exists that a sound could be attached to.
__attribute__((weak)) D3DVECTOR GetAttachedObjectPosition(Object*) { return D3DVECTOR{0.0f, 0.0f, 0.0f}; }

namespace {

constexpr UINT kFillReadSize = 100000;
constexpr int kRestoreAttempts = 100;  // of 10 ms each

const char* ErrorName(HRESULT hr) { return DXGetErrorStringA(hr); }

}  // namespace

SoundObject::SoundObject()
    : m_pDSBuffer(nullptr),
      m_pDS3DBuffer(nullptr),
      m_Params3D{},
      m_dwSize(0),
      m_fDuration(0.0f),
      m_pReader(nullptr),
      m_uMinVolume(0),
      m_uMaxVolume(100),
      m_uVolume(100),
      m_bMuted(false),
      m_vPosition{0.0f, 0.0f, 0.0f},
      m_pObject(nullptr),
      m_dwFrequency(0),
      m_iKind(-1) {
  // The list must already exist at this point. The destructor relies on this entry being there.
  g_SoundObjects->push_back(this);
}

SoundObject::~SoundObject() {
  // No later update may reach this object.
  std::list<SoundObject*>& sounds = *g_SoundObjects;
  // The search must succeed, because erasing the end iterator is undefined. It does, as the
  // constructor adds the object and copying is disabled. Since UpdateAllSounds walks the same
  // list, a sound must not be deleted during that walk.
  sounds.erase(std::find(sounds.begin(), sounds.end(), this));
  delete m_pReader;
  m_pDS3DBuffer.Reset();
  m_pDSBuffer.Reset();
}

HRESULT SoundObject::Create(const char* name, int kind, bool is3D, bool frequencyControl) {
  if (!g_pDS) {
    LogPrintf(MainLog, "  SoundObject error: No DirectSound interface\n");
    return E_FAIL;
  }
  HRESULT hr = CreateStaticBuffer(name, kind, is3D, frequencyControl);
  if (FAILED(hr)) return hr;
  // RestoreBuffers reopens the sound by this name, so it has to be kept after loading.
  m_Name = (name && *name) ? name : FormatString("Sound id %u", 0u);
  FillBuffer();  // what cannot be read stays silent; the sound is still made
  m_pReader->Close();
  return S_OK;
}

HRESULT SoundObject::OpenReader(const char* name) {
  delete m_pReader;
  // Cleared before the kind is checked, so an unknown kind leaves a null pointer and not one to
  // the deleted reader. The initial kind of -1 fails here in the same way.
  m_pReader = nullptr;
  if (m_iKind == 1) m_pReader = new COggSoundRead;
  else if (m_iKind == 0) m_pReader = new CWaveSoundRead;
  else return E_FAIL;
  return m_pReader->Open(0, name);
}

HRESULT SoundObject::CreateStaticBuffer(const char* name, int kind, bool is3D, bool frequencyControl) {
  if (!g_pDS || !g_pDSListener) {
    LogPrintf(MainLog, "  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n");
    return E_FAIL;
  }
  m_pDS3DBuffer.Reset();
  m_pDSBuffer.Reset();
  m_iKind = kind;
  HRESULT hr = OpenReader(name);
  if (FAILED(hr)) return hr;

  WAVEFORMATEX format;
  m_pReader->GetFormat(&format);
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(DSBUFFERDESC);
  // DirectSound honours SetVolume only on buffers created with volume control. Global focus keeps
  // the sound audible while another window is active.
  desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
  // DirectSound accepts 3D control for mono data only, so a stereo sound fails at
  // CreateSoundBuffer when is3D is set.
  if (is3D) desc.dwFlags |= DSBCAPS_CTRL3D;
  if (frequencyControl) desc.dwFlags |= DSBCAPS_CTRLFREQUENCY;
  desc.dwBufferBytes = m_pReader->GetSize();
  desc.lpwfxFormat = &format;
  // The default is the null GUID, the value DirectSound requires for buffers without 3D control,
  // so it suits both cases.
  desc.guid3DAlgorithm = DS3DALG_DEFAULT;

  hr = g_pDS->CreateSoundBuffer(&desc, m_pDSBuffer.Out(), nullptr);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for %s returned %s\n",
              m_Name.c_str(), ErrorName(hr));
    return hr;
  }
  m_dwSize = desc.dwBufferBytes;
  // For example, 1764000 bytes at 176400 bytes per second last 10 seconds. SetPlayPosition uses
  // this ratio in reverse.
  m_fDuration = static_cast<float>(m_dwSize) / static_cast<float>(format.nAvgBytesPerSec);
  m_pDSBuffer->GetFrequency(&m_dwFrequency);
  // Without 3D the second interface stays null; SetObjectProperties and Update test for that.
  if (!is3D) return S_OK;

  // hr still holds the result of CreateSoundBuffer. This value is a success code, so the FAILED
  // test above lets it through.
  if (hr == DS_NO_VIRTUALIZATION)
    LogPrintf(MainLog, "  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned DS_NO_VIRTUALIZATION\n");
  hr = m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(m_pDS3DBuffer.Out()));
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  SoundObject::CreateStaticBuffer error: QueryInterface for %s returned %s\n", m_Name.c_str(),
              ErrorName(hr));
    return hr;
  }
  // DirectSound checks the size field, so it is set before the structure is passed in.
  m_Params3D.dwSize = sizeof(DS3DBUFFER);
  hr = m_pDS3DBuffer->GetAllParameters(&m_Params3D);
  if (FAILED(hr))
    LogPrintf(MainLog, "  SoundObject::CreateStaticBuffer error: GetAllParameters for %s returned %s\n",
              m_Name.c_str(), ErrorName(hr));
  m_Params3D.dwMode = DS3DMODE_NORMAL;
  hr = m_pDS3DBuffer->SetAllParameters(&m_Params3D, DS3D_IMMEDIATE);
  if (FAILED(hr))
    LogPrintf(MainLog, "  SoundObject::CreateStaticBuffer error: SetAllParameters for %s returned %s\n",
              m_Name.c_str(), ErrorName(hr));
  return S_OK;
}

// Decodes into ordinary memory first, so the DirectSound buffer is locked just for the copy. A
// size of 250000 takes reads of 100000, 100000 and 50000 if each is met in full. The reader must
// be open; Create and RestoreBuffers close it afterwards.
HRESULT SoundObject::FillBuffer() {
  if (!m_pDSBuffer || !m_pReader) return E_FAIL;
  const DWORD size = m_dwSize;
  std::unique_ptr<BYTE[]> data(new BYTE[size ? size : 1]);
  DWORD filled = 0;
  HRESULT readResult = S_OK;
  while (filled < size) {
    UINT got = 0;
    readResult = m_pReader->Read(std::min<DWORD>(kFillReadSize, size - filled), data.get() + filled, &got);
    filled += got;
    if (g_pSoundLoadingProgressHandler) g_pSoundLoadingProgressHandler->OnLoadingProgress(0, 0);
    // A failed or empty read ends the fill; the rest stays silent.
    if (FAILED(readResult) || got == 0) break;
  }
  if (filled < size) {
    std::memset(data.get() + filled, 0, size - filled);
    LogPrintf(MainLog, "  SoundObject::FillBuffer warning: %u of %u bytes read for %s, the rest is silent\n",
              static_cast<unsigned>(filled), static_cast<unsigned>(size), m_Name.c_str());
  }
  m_pReader->Reset();

  void* p1 = nullptr;
  DWORD n1 = 0;
  // Locking from offset 0 for the full size cannot wrap around, so the second pointer and length
  // are left out.
  HRESULT hr = m_pDSBuffer->Lock(0, size, &p1, &n1, nullptr, nullptr, 0);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  SoundObject::FillBuffer error: m_pDSBuffer->Lock for %s returned %s\n", m_Name.c_str(),
              ErrorName(hr));
    return hr;
  }
  std::memcpy(p1, data.get(), n1);
  m_pDSBuffer->Unlock(p1, n1, nullptr, 0);
  // A read error is reported even though the buffer now holds the part that was decoded, followed
  // by silence.
  return FAILED(readResult) ? readResult : S_OK;
}

HRESULT SoundObject::RestoreBuffers() {
  if (!m_pDSBuffer) return S_OK;
  DWORD status = 0;
  HRESULT hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus for %s returned %s\n",
              m_Name.c_str(), ErrorName(hr));
    return hr;
  }
  // Restore gives back the memory but not its contents, so a lost buffer is also filled again
  // below.
  if (!(status & DSBSTATUS_BUFFERLOST)) return S_OK;
  // Retries while the buffer is still reported lost, with 99 sleeps of 10 ms at most, so the
  // caller can be held up for about a second.
  for (int attempt = 0;; ++attempt) {
    hr = m_pDSBuffer->Restore();
    if (hr != DSERR_BUFFERLOST) break;
    if (attempt + 1 >= kRestoreAttempts) break;
    Sleep(10);
  }
  if (FAILED(hr)) return hr;
  // The reader was closed after the first fill: open the sound again.
  hr = OpenReader(m_Name.c_str());
  if (FAILED(hr)) return hr;
  hr = FillBuffer();
  m_pReader->Close();
  return hr;
}

// A sound that is already playing is sent back to its start and keeps the loop mode it was started
// with; the loop argument matters when playback starts.
HRESULT SoundObject::PlayBuffer(bool loop) {
  if (!m_pDSBuffer) return E_FAIL;
  HRESULT hr = RestoreBuffers();
  if (FAILED(hr)) return hr;
  DWORD status = 0;
  hr = m_pDSBuffer->GetStatus(&status);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n",
              m_Name.c_str(), ErrorName(hr));
    return hr;
  }
  if (status & DSBSTATUS_PLAYING) {
    SetPlayPosition(0.0f);
  } else {
    hr = m_pDSBuffer->Play(0, 0, loop ? DSBPLAY_LOOPING : 0);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT SoundObject::Stop() {
  if (!m_pDSBuffer) return E_FAIL;
  HRESULT hr = m_pDSBuffer->Stop();
  if (FAILED(hr)) return hr;
  // DirectSound's Stop leaves the cursor where it was, so rewind for the next play.
  return m_pDSBuffer->SetCurrentPosition(0);
}

bool SoundObject::IsPlaying() {
  if (!m_pDSBuffer) return false;
  // Starts at 0 so that a failed status query reads as not playing.
  DWORD status = 0;
  m_pDSBuffer->GetStatus(&status);
  return (status & DSBSTATUS_PLAYING) != 0;
}

HRESULT SoundObject::SetPlayPosition(float seconds) {
  // Written as a negated comparison so that NaN is refused too, along with any position at or past
  // the end.
  if (!m_pDSBuffer || !(seconds < m_fDuration)) return E_FAIL;
  // Scales time to a byte offset: 2.5 of 10 seconds in 1764000 bytes gives 441000.
  return m_pDSBuffer->SetCurrentPosition(static_cast<DWORD>(seconds / m_fDuration * static_cast<float>(m_dwSize)));
}

HRESULT SoundObject::SetVolume(UINT percent) {
  // Stored before any check, so a volume set while muted, though answered with E_FAIL, is applied
  // when the sound is unmuted.
  m_uVolume = percent;
  if (!m_pDSBuffer) return E_FAIL;
  UINT v = percent;
  // Maps the percentage into the range of this sound: with limits 20 and 60, 50 percent becomes 40
  // * 0.5 + 20 = 40.
  if (m_uMinVolume != 0 || m_uMaxVolume != 100)
    v = static_cast<UINT>(static_cast<float>(m_uMaxVolume - m_uMinVolume) * (static_cast<float>(percent) * 0.01f) +
                          static_cast<float>(m_uMinVolume));
  if (m_bMuted) return E_FAIL;
  HRESULT hr = m_pDSBuffer->SetVolume(VolumeToDirectSound(v));
  if (FAILED(hr))
    LogPrintf(MainLog, "  SoundObject::SetVolume error: SetVolume for %s returned %s\n", m_Name.c_str(),
              ErrorName(hr));
  return hr;
}

// Reads the level from the buffer, so the result reflects the range scaling and muting and can
// differ from m_uVolume.
UINT SoundObject::GetVolume() {
  if (!m_pDSBuffer) return 0;
  LONG volume = 0;
  HRESULT hr = m_pDSBuffer->GetVolume(&volume);
  if (FAILED(hr)) {
    LogPrintf(MainLog, "  SoundObject::GetVolume error: GetVolume for %s returned %s\n", m_Name.c_str(),
              ErrorName(hr));
    return 0;
  }
  return DirectSoundToVolume(volume);
}

HRESULT SoundObject::SetObjectProperties(float minDistance, float maxDistance) {
  if (m_pDS3DBuffer) {
    // Update moves the buffer without touching m_Params3D. Reading position and velocity back
    // first keeps SetAllParameters from returning the sound to an old place.
    m_pDS3DBuffer->GetPosition(&m_Params3D.vPosition);
    m_pDS3DBuffer->GetVelocity(&m_Params3D.vVelocity);
  }
  // Keeps the minimum distance above zero; a 0 becomes FLT_EPSILON.
  m_Params3D.flMinDistance = std::max(minDistance, FLT_EPSILON);
  m_Params3D.flMaxDistance = maxDistance;
  if (!m_pDS3DBuffer) return E_FAIL;
  HRESULT hr = m_pDS3DBuffer->SetAllParameters(&m_Params3D, DS3D_IMMEDIATE);
  if (FAILED(hr))
    LogPrintf(MainLog, "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
              m_Name.c_str(), ErrorName(hr));
  return hr;
}

void SoundObject::Update() {
  // An unattached sound keeps its last position.
  if (!m_pObject) return;
  m_vPosition = GetAttachedObjectPosition(m_pObject);
  if (m_pDS3DBuffer) m_pDS3DBuffer->SetPosition(m_vPosition.x, m_vPosition.y, m_vPosition.z, DS3D_IMMEDIATE);
}

void UpdateAllSounds() {
  for (SoundObject* sound : *g_SoundObjects) sound->Update();
}

// Flips each sound by its own flag: with three sounds of which one is muted, that one is heard
// again, the other two fall silent and the result is 3. Sounds without a buffer are counted too.
int ToggleMuteAllSounds() {
  int count = 0;
  for (SoundObject* sound : *g_SoundObjects) {
    if (sound->m_bMuted) {
      // Cleared first, because SetVolume does not reach the buffer while the flag is set.
      sound->m_bMuted = false;
      sound->SetVolume(sound->m_uVolume);
    } else {
      // Written straight to the buffer so that m_uVolume keeps the level to return to.
      if (sound->m_pDSBuffer) sound->m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
      sound->m_bMuted = true;
    }
    ++count;
  }
  return count;
}
