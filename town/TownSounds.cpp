// The town's sounds: loading and placing them at their markers, their
// distances, the clock tower's chimes, the looped sounds and the listener.
#include <dxerr.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Calvorda.h"
#include "Camera.h"
#include "DirectSound.h"
#include "GeomObject.h"
#include "Log.h"
#include "MusicPlayer.h"
#include "ObjectList.h"
#include "Playlist.h"
#include "RegistryHelpers.h"
#include "Scene.h"
#include "Timer.h"

// Carries the chime's progress from one UpdateClockChimes call to the next: the time last seen,
// whether an hour is being struck, and the strikes done and due.
ClockChimeState g_ClockChimes;

namespace {

// The clock sounds in loading order.
const char* const kClockSounds[][2] = {{"FirstQuarter", "first_quarter.ogg"},
                                       {"SecondQuarter", "second_quarter_f.ogg"},
                                       {"ThirdQuarter", "third_quarter_f.ogg"},
                                       {"Hour", "hour_f.ogg"},
                                       {"Bell", "timebell_v2_f.ogg"}};

void Attach(SoundObject* sound, Object* marker) {
  sound->m_pObject = marker;
  sound->Update();
}

std::tm LocalTime(long long seconds) {
  // Returned by value because localtime hands out a shared buffer that its next call overwrites,
  // and UpdateClockChimes needs two results side by side.
  const time_t t = static_cast<time_t>(seconds);
  return *std::localtime(&t);
}

}  // namespace

void Calvorda::InitSounds() {
  // Sounds and music are set up once, by the call that starts them.
  const bool soundStart = m_bSoundPending;
  // Both flags are copied before the base class call, so the tests below see their state from
  // before it, whatever that call does to them.
  const bool musicStart = m_bMusicPending;
  CScreensaverApp::InitSound();

  if (soundStart && m_bSoundActive) {
    for (const auto& entry : kClockSounds) m_ClockSounds[entry[0]] = LoadSound(entry[1]);
    m_pClockGearsSound = LoadSound("clocktowergears_mono.ogg");
    if (Object* marker = FindSceneObject("Dummy_sound_clock_01")) {
      for (auto& clock : m_ClockSounds) Attach(clock.second, marker);
      Attach(m_pClockGearsSound, marker);
    }
    struct {
      // A reference to the member pointer, so assigning through the table sets the member itself.
      // If a marker is missing, its sound is not loaded and the member stays as it was.
      SoundObject*& sound;
      const char* marker;
      const char* file;
    } const environment[] = {{m_pBigWaterfallSound, "Dummy_sound_waterfall_01", "Waterfall_short_01.ogg"},
                             {m_pSmallWaterfallSound, "Dummy_sound_waterfall_02", "Waterfall01.ogg"},
                             {m_pRiverSound, "Dummy_sound_river_01", "river_flow_mono.ogg"},
                             {m_pAmbientSound, "Dummy_sound_ambient_01", "ambient_short_01_mono.ogg"}};
    for (const auto& entry : environment) {
      Object* marker = FindSceneObject(entry.marker);
      if (!marker) continue;
      entry.sound = LoadSound(entry.file);
      Attach(entry.sound, marker);
    }
    if (m_pMainScene) {
      // Every seashore marker gets a sound object of its own, so the surf can be heard from
      // several places at once.
      for (GeomObject* marker : FindGeomObjects(m_pMainScene, "Dummy_sound_seashore_.*")) {
        SoundObject* sound = LoadSound("seashore_mono.ogg");
        Attach(sound, marker);
        m_SeashoreSounds.push_back(sound);
      }
    }
    ApplySoundSettings();
  }

  if (!musicStart || !m_bMusicActive || !m_pMusicPlayer) return;
  CMusicPlayer& player = *m_pMusicPlayer;
  // With the playlist in use, the return at the end of this block keeps the built-in track, the
  // random start and the volume range below from applying.
  if (m_Settings.Exists("UsePlaylist", NodeValue::kInt) && m_Settings.GetOrCreate("UsePlaylist").GetInt() != 0) {
    // Only a REG_SZ value counts; the helper ends the text at the value's size.
    std::string text;
    ReadRegistryValue(HKEY_LOCAL_MACHINE, GetSettingsKey().c_str(), "PlayList", text, true);
    Playlist list;
    list.FromText("", text);
    for (int i = 0; i < list.GetCount(); ++i) {
      const std::string path = list.GetItem(i);
      // The length test protects the subtraction from wrapping on short paths. The comparison is
      // case-sensitive: "a.ogg" is added as type 1, "a.OGG" as type 2.
      const bool ogg = path.size() >= 3 && path.compare(path.size() - 3, 3, "ogg") == 0;
      player.AddTrack(path.c_str(), ogg ? 1 : 2);
    }
    return;
  }
  player.AddTrack("music01.ogg", 1);
  // No track, no draw: the modulo would divide by zero.
  if (player.m_Tracks.empty()) return;
  player.m_iCurrentIndex = rand() % static_cast<int>(player.m_Tracks.size());
  for (MusicTrack* track : player.m_Tracks) {
    track->m_uMinVolume = 0;
    track->m_uMaxVolume = 35;
  }
}

// Passes the tuned distances on to every sound that was loaded. It can be run again at any time,
// but each run also draws new engine pitches for the cars.
void Calvorda::ApplySoundSettings() {
  // Minimum MinDist, maximum MaxDist x Enable; absent sounds are skipped.
  auto distances = [this](SoundObject* sound, const std::string& prefix, const char* minKey, const char* maxKey,
                          const char* enableKey) {
    const float minimum = *m_Tuning.Get(prefix + minKey, 0.0f);
    // Enable is a factor and not a flag: at 1 the maximum distance is used as given, at 0 it
    // becomes 0.
    const float maximum = *m_Tuning.Get(prefix + maxKey, 0.0f) * *m_Tuning.Get(prefix + enableKey, 0.0f);
    if (sound) sound->SetObjectProperties(minimum, maximum);
  };
  auto group = [&distances](SoundObject* sound, const char* prefix) {
    distances(sound, prefix, "MinDist", "MaxDist", "Enable");
  };
  for (auto& clock : m_ClockSounds) group(clock.second, "Sounds.ClockTower.");
  if (m_pClockGearsSound)
    distances(m_pClockGearsSound, "Sounds.ClockTower.", "GearsMinDist", "GearsMaxDist", "GearsEnable");
  // The spelling "Watefall" is part of the key. Correcting it here alone would miss the stored
  // values and fall back to the default of 0.
  group(m_pBigWaterfallSound, "Sounds.WatefallBig.");
  group(m_pSmallWaterfallSound, "Sounds.WatefallSmall.");
  group(m_pRiverSound, "Sounds.WatefallRiver.");
  group(m_pAmbientSound, "Sounds.Ambient.");
  for (SoundObject* sound : m_SeashoreSounds) group(sound, "Sounds.Seashore.");
  // Every engine gets a pitch of its own, drawn anew each time.
  const float freqMin = *m_Tuning.Get("Sounds.CarEngine.FreqMin", 0.0f);
  const float freqRandFactor = *m_Tuning.Get("Sounds.CarEngine.FreqRandFactor", 0.0f);
  const float freqRange = *m_Tuning.Get("Sounds.CarEngine.FreqRange", 0.0f);
  for (const std::shared_ptr<Car>& car : m_CarSystem.cars) {
    // Scales rand() to the range 0 to 1, as 32767 is the largest value the Microsoft runtime
    // returns.
    const float r = static_cast<float>(rand()) * (1.0f / 32767.0f);
    // Blends from FreqMin at r = 0 to FreqMin times the factor at r = 1. With 1000 and 1.5, an r
    // of 0.5 gives 1250.
    car->engineFrequencyBase = freqMin + (freqMin * freqRandFactor - freqMin) * r;
    car->engineFrequencySpan = freqRange;
    group(car->engineSound, "Sounds.CarEngine.");
  }
  for (SoundObject* horn : m_HornSounds.items) group(horn, "Sounds.CarBeep.");

  const float rolloff = *m_Tuning.Get("Sounds.RolloffFactor", 1.0f);
  if (g_pDSListener) {
    const HRESULT hr = g_pDSListener->SetRolloffFactor(rolloff, DS3D_IMMEDIATE);
    if (FAILED(hr))
      LogPrintf(MainLog, "  SetRolloffFactor error: SetRolloffFactor returned %s\n", DXGetErrorStringA(hr));
  }
  // Kept in the shared block as well, because UpdateListener sends that whole block and would
  // otherwise undo the value set above.
  g_DSListenerParams.flRolloffFactor = rolloff;
}

// Works by comparing the time now with the time of the previous call, so it has to be called
// regularly. Each call starts at most one step of the hour's strike.
void Calvorda::UpdateClockChimes() {
  ClockChimeState& state = g_ClockChimes;
  const long long now = GetTimeVirtual();
  if (!state.started) {
    state.started = true;
    // The first call compares with one second earlier. Starting in the middle of an hour therefore
    // strikes nothing, while starting exactly on the hour does.
    state.previous = now - 1;
  }
  const std::tm current = LocalTime(now);
  const std::tm previous = LocalTime(state.previous);
  if (current.tm_hour != previous.tm_hour) {
    state.hourPending = true;
    state.strikes = 0;
    // Hours are struck on a twelve-hour dial: 15 gives 3 strikes, and both 0 and 12 give 12.
    state.due = current.tm_hour % 12 == 0 ? 12 : current.tm_hour % 12;
  }
  auto play = [this](const char* name) {
    auto found = m_ClockSounds.find(name);
    if (found != m_ClockSounds.end() && found->second) found->second->PlayBuffer(false);
  };
  static const struct {
    int minute;
    const char* sound;
  } kQuarters[] = {{15, "FirstQuarter"}, {30, "SecondQuarter"}, {45, "ThirdQuarter"}};
  // A quarter sounds on the first call that falls within its minute. If calls jump from minute 14
  // to 16, the first quarter is left out.
  for (const auto& quarter : kQuarters)
    if (previous.tm_min < quarter.minute && current.tm_min == quarter.minute) play(quarter.sound);

  if (state.hourPending) {
    bool silent = true;
    // The next strike waits until no clock sound is playing, so bells never overlap and a running
    // chime is heard to its end.
    for (auto& clock : m_ClockSounds)
      if (clock.second && clock.second->IsPlaying()) silent = false;
    if (silent) {
      if (state.strikes == 0) {
        play("Hour");
        // The hour melody sets the count to 1, and a bell follows for each value up to due. With 3
        // due, bells sound at 1, 2 and 3, and the count of 4 ends the strike.
        state.strikes = 1;
      } else if (state.strikes <= state.due) {
        play("Bell");
        ++state.strikes;
      } else {
        state.hourPending = false;
      }
    }
  }
  state.previous = now;
}

void Calvorda::UpdateSounds() {
  // The seashore sounds are checked on every call and started again if they have stopped. The
  // other loops are started a single time, guarded by m_bSoundLoopsStarted.
  for (SoundObject* sound : m_SeashoreSounds)
    if (!sound->m_pDSBuffer || !sound->IsPlaying()) sound->PlayBuffer(true);
  if (m_bSoundLoopsStarted) return;
  m_bSoundLoopsStarted = true;
  for (SoundObject* sound :
       {m_pBigWaterfallSound, m_pSmallWaterfallSound, m_pRiverSound, m_pAmbientSound, m_pClockGearsSound})
    if (sound) sound->PlayBuffer(true);
}

void Calvorda::UpdateListener() {
  UpdateAllSounds();
  Camera* camera = GetSceneCamera();
  if (!camera) return;
  const D3DXVECTOR3 p = *camera->GetPosition();
  // The view matrix is refreshed before its axes are read below, so the listener's direction
  // matches the camera's present state.
  camera->UpdateView();
  const D3DXMATRIX& view = camera->m_View;
  // The third column of a view matrix is the camera's viewing direction in world space.
  const D3DXVECTOR3 d(view._13, view._23, view._33);
  const D3DXVECTOR3& u = camera->m_UpVector;
  const float shift = *m_Tuning.Get("Sounds.CameraCenterShift", 0.0f);
  // Moves the listener along the viewing direction by the tuned distance; at the default of 0 it
  // sits at the camera itself.
  const D3DXVECTOR3 listener = p + shift * d;

  g_vListenerPosition = D3DVECTOR{listener.x, listener.y, listener.z};
  // DirectSound has y pointing up where the scene has z, so the two are swapped: (1, 2, 3) becomes
  // (1, 3, 2). g_vListenerPosition keeps the scene's own axes.
  g_DSListenerParams.vPosition = D3DVECTOR{listener.x, listener.z, listener.y};
  g_DSListenerParams.vVelocity = D3DVECTOR{0.0f, 0.0f, 0.0f};
  g_DSListenerParams.vOrientFront = D3DVECTOR{d.x, d.z, d.y};
  g_DSListenerParams.vOrientTop = camera->m_bZUp ? D3DVECTOR{u.x, u.y, u.z} : D3DVECTOR{u.x, u.z, u.y};
  // With no Doppler effect and zero velocity, camera movement does not bend the pitch of the
  // sounds.
  g_DSListenerParams.flDopplerFactor = 0.0f;
  if (g_pDSListener) g_pDSListener->SetAllParameters(&g_DSListenerParams, DS3D_IMMEDIATE);
}
