// The music player: BASS set-up, tracks and the command queue.
#include "MusicPlayer.h"

#include <Log.h>
#include <Storage.h>

#include <cstring>
#include <string>

namespace {

// Plays a list of music tracks through whichever back end can open each one, and sequences starts,
// fades and stops as small numbered commands. SetUpBass fills a table of BASS functions, AddTrack
// picks a back end for each track, and MusicTrack forwards its calls to that one.
// CMusicPlayer::Play and Stop queue commands, which Update takes off the queue and passes to
// Execute. m_iState holds the command in progress, with 11 meaning that the next one may run.
// Fades and waits advance only inside Update, so it has to be called regularly.
template <class F>
bool Resolve(HMODULE module, const char* name, F& function) {
  function = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  return function != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- MusicTrack

MusicTrack::MusicTrack(const BassFunctions* bass)
    : m_pSoundObject(nullptr),
      m_pDirectShowObject(nullptr),
      m_pOggStream(nullptr),
      m_hBassStream(0),
      m_dwBassSavedVolume(0),
      m_bBassMuted(false),
      m_uMinVolume(0),
      m_uMaxVolume(100),
      m_uVolume(100),
      m_pBass(bass) {}

// AddTrack leaves one back end set in a finished track, so the order of these tests does not
// matter. The same chain recurs in the other methods, and a track with none set does nothing.
void MusicTrack::Play(bool loop) {
  if (m_pSoundObject) {
    m_pSoundObject->PlayBuffer(loop);
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->Play(loop);
  } else if (m_pOggStream) {
    m_pOggStream->Play(loop);
  } else if (m_hBassStream) {
    // The third argument is the mask of flags to change, so only the loop flag is touched, and it
    // is cleared as well as set. TRUE in the next call restarts the stream from its beginning.
    m_pBass->BASS_ChannelFlags(m_hBassStream, loop ? BASS_SAMPLE_LOOP : 0, BASS_SAMPLE_LOOP);
    m_pBass->BASS_ChannelPlay(m_hBassStream, TRUE);
  }
}

void MusicTrack::SetVolume(UINT percent) {
  UINT v = percent;
  // Scales the percentage into the track's own range: with limits of 20 and 80, 25 percent becomes
  // 60 * 0.25 + 20 = 35. The full range of 0 to 100 skips the float arithmetic and its truncation.
  if (m_uMinVolume != 0 || m_uMaxVolume != 100)
    v = static_cast<UINT>(static_cast<float>(m_uMaxVolume - m_uMinVolume) * (static_cast<float>(percent) * 0.01f) +
                          static_cast<float>(m_uMinVolume));
  m_uVolume = v;
  if (m_pSoundObject) {
    m_pSoundObject->SetVolume(v);
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->SetVolume(v);
  } else if (m_pOggStream) {
    m_pOggStream->SetVolume(v);
  } else if (m_hBassStream) {
    // BASS takes this setting in steps from 0 to 10000, so 75 becomes 7500. It is the global level
    // for BASS streams, not one that belongs to this track's stream.
    if (m_bBassMuted) m_dwBassSavedVolume = v * 100;
    else m_pBass->BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, v * 100);
  }
}

bool MusicTrack::IsPlaying() {
  if (m_pSoundObject) return m_pSoundObject->IsPlaying();
  if (m_pDirectShowObject) return m_pDirectShowObject->IsPlaying();
  if (m_pOggStream) return m_pOggStream->IsPlaying();
  // A paused or stalled stream reports another value and so counts as not playing.
  if (m_hBassStream) return m_pBass->BASS_ChannelIsActive(m_hBassStream) == BASS_ACTIVE_PLAYING;
  return false;
}

double MusicTrack::GetPosition() {
  if (m_pSoundObject) return 0.0;
  if (m_pDirectShowObject) return m_pDirectShowObject->GetPosition();
  if (m_pOggStream) return m_pOggStream->GetPosition();
  if (m_hBassStream) {
    const QWORD bytes = m_pBass->BASS_ChannelGetPosition(m_hBassStream, BASS_POS_BYTE);
    // BASS reports a failure here as all bits set, which would otherwise be converted as a huge
    // byte count. A failed conversion gives a negative number of seconds, and the last line turns
    // that into 0.
    if (bytes == static_cast<QWORD>(-1)) return 0.0;
    const double seconds = m_pBass->BASS_ChannelBytes2Seconds(m_hBassStream, bytes);
    return seconds > 0.0 ? seconds : 0.0;
  }
  return 0.0;
}

double MusicTrack::GetLength() {
  if (m_pSoundObject) return m_pSoundObject->m_fDuration;
  if (m_pDirectShowObject) return m_pDirectShowObject->GetLength();
  if (m_pOggStream) return m_pOggStream->GetLength();
  if (m_hBassStream) {
    const QWORD bytes = m_pBass->BASS_ChannelGetLength(m_hBassStream, BASS_POS_BYTE);
    if (bytes == static_cast<QWORD>(-1)) return 0.0;
    const double seconds = m_pBass->BASS_ChannelBytes2Seconds(m_hBassStream, bytes);
    return seconds > 0.0 ? seconds : 0.0;
  }
  return 0.0;
}

void MusicTrack::ToggleMute() {
  if (m_pSoundObject) {
    if (m_pSoundObject->m_bMuted) {
      // The flag is cleared before SetVolume, and m_uVolume supplies the level to return to, since
      // muting changes only the DirectSound buffer and not that field.
      m_pSoundObject->m_bMuted = false;
      m_pSoundObject->SetVolume(m_pSoundObject->m_uVolume);
    } else {
      if (m_pSoundObject->m_pDSBuffer) m_pSoundObject->m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
      m_pSoundObject->m_bMuted = true;
    }
  } else if (m_pDirectShowObject) {
    m_pDirectShowObject->ToggleMute();
  } else if (m_pOggStream) {
    m_pOggStream->ToggleMute();
  } else if (m_hBassStream) {
    if (m_bBassMuted) {
      m_bBassMuted = false;
      m_pBass->BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, m_dwBassSavedVolume);
    } else {
      // Saved in BASS's own steps of 0 to 10000 and so restored without conversion; SetVolume
      // stores its value in the same unit while muted.
      m_dwBassSavedVolume = m_pBass->BASS_GetConfig(BASS_CONFIG_GVOL_STREAM);
      m_pBass->BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, 0);
      m_bBassMuted = true;
    }
  }
}

void MusicTrack::Stop() {
  if (m_pSoundObject) m_pSoundObject->Stop();
  else if (m_pDirectShowObject) m_pDirectShowObject->Stop();
  else if (m_pOggStream) m_pOggStream->Stop();
  else if (m_hBassStream) m_pBass->BASS_ChannelStop(m_hBassStream);
}

// Frees whichever back end is present and clears the fields, so a second call finds nothing to
// free. AddTrack also uses it for a track whose back end was created but failed to open, and the
// track object itself is still left to the caller.
void MusicTrack::Release() {
  Stop();
  delete m_pSoundObject;
  m_pSoundObject = nullptr;
  delete m_pDirectShowObject;
  m_pDirectShowObject = nullptr;
  delete m_pOggStream;
  m_pOggStream = nullptr;
  if (m_hBassStream) m_pBass->BASS_StreamFree(m_hBassStream);
  m_hBassStream = 0;
}

// -------------------------------------------------------------- CMusicPlayer

CMusicPlayer::CMusicPlayer()
    : m_hBassLibrary(nullptr),
      m_bBassUsable(false),
      m_bBusy(false),
      m_iState(0),
      m_iCurrentIndex(-1),
      m_iPlayingIndex(-1),
      m_bLoop(false),
      m_bFade(false),
      m_fFadeInTime(1.0f),
      m_fFadeOutTime(2.0f),
      m_uHighVolume(100),
      m_uLowVolume(0),
      m_Bass{} {
  // The initialiser list has already nulled the function table and set m_bBassUsable to false, so
  // an early return leaves AddTrack with a clear answer: use the other back ends.
  SetUpBass();
}

CMusicPlayer::~CMusicPlayer() = default;

void CMusicPlayer::SetUpBass() {
  // Only the copy in the renderer's own folder is loaded.
  const std::string folder = GetProgramFolder();
  // The name is appended directly, so the folder must end in a separator.
  m_hBassLibrary = LoadLibraryA((folder + "bass.dll").c_str());
  if (!m_hBassLibrary) {
    LogPrintf(MainLog, "Loading bass library FAILED!\n");
    return;
  }
  HMODULE m = m_hBassLibrary;
  BassFunctions& b = m_Bass;
  bool complete = true;
  // Resolve stands to the left of && so that each lookup runs even after an earlier one has
  // failed. With the operands swapped, the first miss would leave the rest null, including
  // BASS_GetVersion, which the failure message needs.
  complete = Resolve(m, "BASS_Init", b.BASS_Init) && complete;
  complete = Resolve(m, "BASS_Free", b.BASS_Free) && complete;
  complete = Resolve(m, "BASS_SetConfig", b.BASS_SetConfig) && complete;
  complete = Resolve(m, "BASS_GetConfig", b.BASS_GetConfig) && complete;
  complete = Resolve(m, "BASS_GetVersion", b.BASS_GetVersion) && complete;
  complete = Resolve(m, "BASS_StreamCreateFile", b.BASS_StreamCreateFile) && complete;
  complete = Resolve(m, "BASS_StreamFree", b.BASS_StreamFree) && complete;
  complete = Resolve(m, "BASS_ChannelPlay", b.BASS_ChannelPlay) && complete;
  complete = Resolve(m, "BASS_ChannelStop", b.BASS_ChannelStop) && complete;
  // This lookup and the one for BASS_PluginLoad do not count towards completeness, so code that
  // calls either function tests its pointer first.
  Resolve(m, "BASS_ErrorGetCode", b.BASS_ErrorGetCode);
  complete = Resolve(m, "BASS_ChannelIsActive", b.BASS_ChannelIsActive) && complete;
  complete = Resolve(m, "BASS_ChannelFlags", b.BASS_ChannelFlags) && complete;
  Resolve(m, "BASS_PluginLoad", b.BASS_PluginLoad);
  complete = Resolve(m, "BASS_ChannelGetPosition", b.BASS_ChannelGetPosition) && complete;
  complete = Resolve(m, "BASS_ChannelBytes2Seconds", b.BASS_ChannelBytes2Seconds) && complete;
  complete = Resolve(m, "BASS_ChannelGetLength", b.BASS_ChannelGetLength) && complete;
  if (!complete) {
    if (b.BASS_GetVersion) LogPrintf(MainLog, "Can't use bass library %x\n", b.BASS_GetVersion());
    return;
  }
  // Without BASS_ErrorGetCode the failure lines show -1.
  auto errorCode = [&b] { return b.BASS_ErrorGetCode ? b.BASS_ErrorGetCode() : -1; };
  m_bBassUsable = true;
  LogPrintf(MainLog, "Using bass library %x\n", b.BASS_GetVersion());
  // Device -1 selects the default output. If it cannot be opened, BASS is marked unusable again
  // and tracks go to the other back ends.
  if (!b.BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
    LogPrintf(MainLog, "Bass init FAILED with error: %d!\n", errorCode());
    m_bBassUsable = false;
    return;
  }
  if (!b.BASS_PluginLoad) {
    LogPrintf(MainLog, "Bass: no BASS_PluginLoad function found!\n");
    return;
  }
  // Plugins only add file formats, so a missing one is logged and the remaining ones are still
  // tried.
  for (const char* plugin : {"basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll"}) {
    if (!b.BASS_PluginLoad((folder + plugin).c_str(), 0))
      LogPrintf(MainLog, "Bass: FAILED to load %s with error: %d!\n", plugin, errorCode());
  }
}

// Tries BASS first, with a resource of the program and then with a file of the same name. Only
// without a BASS stream does type matter: 2 selects DirectShow, 1 the Ogg stream, and other values
// go to SoundObject. The result is false if the chosen back end cannot open the track, and the
// list is then unchanged.
bool CMusicPlayer::AddTrack(const char* name, int type) {
  auto* track = new MusicTrack(&m_Bass);
  if (m_bBassUsable) {
    HRSRC resource = FindResourceA(nullptr, name, RT_RCDATA);
    if (resource) {
      const void* data = LockResource(LoadResource(nullptr, resource));
      if (!data) {
        LogPrintf(MainLog, "  CMusicPlayer::AddTrack::LockResource error: returned NULL\n");
        delete track;
        return false;
      }
      // BASS reads from this memory while the stream plays instead of copying it. That works
      // because resource data stays mapped as long as the program's module is loaded.
      track->m_hBassStream = m_Bass.BASS_StreamCreateFile(TRUE, data, 0, SizeofResource(nullptr, resource), 0);
    }
    if (!track->m_hBassStream) {
      track->m_hBassStream = m_Bass.BASS_StreamCreateFile(FALSE, name, 0, 0, 0);
      if (!track->m_hBassStream)
        LogPrintf(MainLog, "BASS_StreamCreateFile FAILED with error: %d!\n",
                  m_Bass.BASS_ErrorGetCode ? m_Bass.BASS_ErrorGetCode() : -1);
    }
  }
  if (!track->m_hBassStream) {
    bool made;
    if (type == 2) {
      track->m_pDirectShowObject = new DirectShowObject;
      made = track->m_pDirectShowObject->Init() && track->m_pDirectShowObject->Open(name);
    } else if (type == 1) {
      track->m_pOggStream = new COggStream;
      made = track->m_pOggStream->Init() && track->m_pOggStream->Open(name);
    } else {
      track->m_pSoundObject = new SoundObject;
      made = SUCCEEDED(track->m_pSoundObject->Create(name, type, false, false));
    }
    if (!made) {
      track->Release();  // the track's own clean-up, not a COM reference
      delete track;
      return false;
    }
  }
  // Every track starts silent.
  track->m_uMinVolume = 0;
  track->m_uMaxVolume = 100;
  if (track->m_pSoundObject) {
    track->m_pSoundObject->SetVolume(0);
  } else if (track->m_pDirectShowObject) {
    if (track->m_pDirectShowObject->m_bMuted) track->m_pDirectShowObject->m_uSavedVolume = 0;
    else if (track->m_pDirectShowObject->m_pBasicAudio) track->m_pDirectShowObject->m_pBasicAudio->put_Volume(DSBVOLUME_MIN);
  } else if (track->m_pOggStream) {
    DirectSoundStream* stream = track->m_pOggStream->m_pStream;
    if (stream->m_bMuted) stream->m_uSavedVolume = 0;
    else if (stream->m_pSoundBuffer) stream->m_pSoundBuffer->SetVolume(DSBVOLUME_MIN);
  } else {
    if (track->m_bBassMuted) track->m_dwBassSavedVolume = 0;
    else m_Bass.BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, 0);
  }
  m_Tracks.push_back(track);
  return true;
}

// An entry with interrupt 1 cancels the waiting ordinary commands ahead of it: if 5 and 10 are
// queued and 11 arrives as an interrupt, only 11 remains. The loop ends at the first interrupting
// entry, at the latest the one just added. Setting m_bBusy lets Update run it without waiting for
// the current fade or wait to finish.
void CMusicPlayer::PushCommand(int command, int interrupt) {
  m_Queue.push_back({command, interrupt});
  if (interrupt == 1) {
    while (!m_Queue.empty() && m_Queue.front().interrupt == 0) m_Queue.pop_front();
    m_bBusy = true;
  }
}

void CMusicPlayer::Play(bool loop, bool fade) {
  if (m_Tracks.empty()) {
    Update();
    return;
  }
  if (m_iCurrentIndex == -1) m_iCurrentIndex = 0;
  m_bLoop = loop;
  m_bFade = fade;
  // Ends whatever is in progress and brings the state to 11, so that the sequence queued below can
  // start. It has to be queued before the sequence, or it would remove those commands too.
  PushCommand(11, 1);
  static const std::vector<int> kFadeLoop = {4, 2, 7, 5, 10};
  // Execute gives the numbers their meaning. This one reads: low volume, start once, fade in, high
  // volume, wait until near the end, fade out, low volume, stop, move to the next track.
  static const std::vector<int> kFadeOnce = {4, 1, 7, 5, 10, 6, 4, 0, 8};
  static const std::vector<int> kLoop = {4, 2, 5};
  static const std::vector<int> kOnce = {4, 1, 5, 9, 0, 8};
  const std::vector<int>& sequence = fade ? (loop ? kFadeLoop : kFadeOnce) : (loop ? kLoop : kOnce);
  for (int command : sequence) PushCommand(command, 0);
  Update();
}

void CMusicPlayer::Stop() {
  if (m_iState != 9 && m_iState != 10) return;
  // The interrupt clears the pending commands first, so the stop queued after it is the only thing
  // left to run.
  PushCommand(11, 1);
  PushCommand(0, 0);
  Update();
}

// Gives null before the first start and after a stop, when the index is -1, so callers test the
// result.
MusicTrack* CMusicPlayer::PlayingTrack() {
  if (m_iPlayingIndex < 0 || m_iPlayingIndex >= static_cast<int>(m_Tracks.size())) return nullptr;
  return m_Tracks[static_cast<size_t>(m_iPlayingIndex)];
}

void CMusicPlayer::Execute(int command) {
  // Commands that finish at once set the state to 11 below, which lets Update go straight on to
  // the next. Commands 6, 7, 9 and 10 keep their own number, and Update stays with them until
  // their condition is met.
  m_iState = command;
  MusicTrack* track = PlayingTrack();
  switch (command) {
    case 0:
      if (track) track->Stop();
      m_iPlayingIndex = -1;
      m_iState = 11;
      break;
    case 1:
    case 2:
      // Playback switches to the chosen track here, so the track is looked up again: the pointer
      // taken above belongs to the previous index.
      m_iPlayingIndex = m_iCurrentIndex;
      if (MusicTrack* next = PlayingTrack()) next->Play(command == 2);
      m_iState = 11;
      break;
    case 4:
      if (track) track->SetVolume(m_uLowVolume);
      m_iState = 11;
      break;
    case 5:
      if (track) track->SetVolume(m_uHighVolume);
      m_iState = 11;
      break;
    case 6:
      m_FadeOutTimer.SetTime(0.0f);
      break;
    case 7:
      m_FadeInTimer.SetTime(0.0f);
      break;
    case 8:
      // Goes back to the first track after the last: with three tracks, index 2 is followed by 0.
      m_iCurrentIndex = m_iCurrentIndex + 1 >= static_cast<int>(m_Tracks.size()) ? 0 : m_iCurrentIndex + 1;
      // Play calls Update, which runs the new commands and leaves m_iState at the point they
      // reach. Setting 11 after it would cut that command short, so only the other branch does so.
      if (m_Queue.empty()) Play(m_bLoop, m_bFade);
      else m_iState = 11;
      break;
    default:
      break;  // 9, 10 wait; 11 idle
  }
}

void CMusicPlayer::Update() {
  // The index is -1 until Play has been called with at least one track, so there is nothing to do
  // yet.
  if (m_iCurrentIndex == -1) return;
  for (;;) {
    // While m_bBusy is set, the next entry runs whatever the current state is. Otherwise the loop
    // goes on only from state 11, which state 9 reaches once its track has stopped playing.
    if (!m_bBusy) {
      if (m_iState == 9) {
        MusicTrack* track = PlayingTrack();
        if (!track || !track->IsPlaying()) m_iState = 11;
      }
      if (m_iState != 11) break;
      if (m_Queue.empty()) break;
    }
    if (m_Queue.empty()) {
      m_bBusy = false;
      break;
    }
    const Command entry = m_Queue.front();
    m_Queue.pop_front();
    // Stays set only if another interrupting entry comes next; ordinary commands then have to wait
    // for this one to finish.
    m_bBusy = !m_Queue.empty() && m_Queue.front().interrupt != 0;
    Execute(entry.command);
  }
  MusicTrack* track = PlayingTrack();
  if (m_iState == 10) {
    if (!track || !track->IsPlaying()) {
      // The loop above has already ended, so the command that follows runs at the next Update.
      // With a length of 180 seconds and a fade of 2, that happens once the position passes 178.
      m_iState = 11;
    } else if (track->GetPosition() > track->GetLength() - m_fFadeOutTime) {
      m_iState = 11;
    }
  }
  if (m_iState == 7 && track) {
    const float t = static_cast<float>(m_FadeInTimer.GetTime());
    // Testing for the end first also means that a fade time of 0 is never used as a divisor. The
    // exact final level is not set here but by command 5, which follows 7 in the sequences.
    if (t >= m_fFadeInTime) {
      m_iState = 11;
    } else {
      const float e = t / m_fFadeInTime;
      // Blends from low to high: with levels 0 and 100 and a fade of 1 second, 0.25 seconds in
      // gives 25.
      track->SetVolume(static_cast<UINT>(static_cast<float>(m_uLowVolume) * (1.0f - e) +
                                         static_cast<float>(m_uHighVolume) * e));
    }
  }
  if (m_iState == 6 && track) {
    const float t = static_cast<float>(m_FadeOutTimer.GetTime());
    if (t >= m_fFadeOutTime) {
      m_iState = 11;
    } else {
      // The same blend run backwards, so e falls from 1 to 0: half a second into a fade of 2
      // seconds gives 0.75, a volume of 75 between 0 and 100. Command 4, queued after 6, then sets
      // the low level exactly.
      const float e = 1.0f - t / m_fFadeOutTime;
      track->SetVolume(static_cast<UINT>(static_cast<float>(m_uLowVolume) * (1.0f - e) +
                                         static_cast<float>(m_uHighVolume) * e));
    }
  }
}

void CMusicPlayer::ToggleMute() {
  for (MusicTrack* track : m_Tracks) track->ToggleMute();
}
