// The town's sounds: loading and placing at the markers, distances, the
// clock's chimes on the virtual clock with the mixer stepped, the looped
// sounds, the listener and the music list.
#include <platform/audio.h>
#include <platform/paths.h>
#include <platform/resources.h>

#include <DirectSound.h>
#include <MusicPlayer.h>

#include <map>

#include "TownTestSupport.h"

using namespace TownTest;

namespace {

const char kSettingsKey[] = "Software\\Vantorel\\Calvorda 3D Screensaver";

// The value is stored as text with a prefix, so SetSetting("UsePlaylist", 1) writes "2: 1".
void SetSetting(const char* name, int value) {
  WriteRegistryValue(HKEY_LOCAL_MACHINE, kSettingsKey, name, FormatString("2: %d", value), true);
}

// Reads the position back from the DirectSound buffer, so a test sees what was applied and not
// what the sound object meant to apply. Without a 3D buffer the test fails and gets the origin.
D3DVECTOR BufferPosition(SoundObject* sound) {
  D3DVECTOR at = {};
  EXPECT_NE(sound->m_pDS3DBuffer, nullptr);
  if (sound->m_pDS3DBuffer) sound->m_pDS3DBuffer->GetPosition(&at);
  return at;
}

float BufferMaxDistance(SoundObject* sound) {
  // No real distance is negative, so a sound without a 3D buffer fails whatever comparison the
  // caller makes.
  float distance = -1.0f;
  if (sound->m_pDS3DBuffer) sound->m_pDS3DBuffer->GetMaxDistance(&distance);
  return distance;
}

// The do/while makes the three checks one statement that takes a semicolon. The vector argument is
// evaluated three times, so it must have no side effects.
#define EXPECT_VECTOR(v, ex, ey, ez) \
  do {                               \
    EXPECT_FLOAT_EQ((v).x, ex);      \
    EXPECT_FLOAT_EQ((v).y, ey);      \
    EXPECT_FLOAT_EQ((v).z, ez);      \
  } while (0)

// Sound on, music off (the fixture's default), the mixer stepped by the
// test, the virtual clock.
class SoundTown : public TownFixture {
 protected:
  void SetUp() override {
    TownFixture::SetUp();
    Platform::Audio::Reset();
    // Has to come after the reset. From here audio moves on when a test steps the mixer, so play
    // cursors stand still between two steps and can be compared.
    Platform::Audio::SetManualMixing(true);
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
    // The chime state is a global and would otherwise carry the last test's time and pending
    // strikes into this one.
    g_ClockChimes = ClockChimeState();
    // Read when the town loads, so a test that wants another value sets it before LoadTown.
    disableSound_ = 0;
  }
  void TearDown() override {
    // A test that ends early at an assertion can leave the scene pointing at a camera from its own
    // stack, so the pointer is dropped before the app goes.
    if (app_ && app_->m_pMainScene) app_->m_pMainScene->SetCurrentCamera(nullptr);
    app_.reset();
    g_ClockChimes = ClockChimeState();
    for (const char* name : {"UsePlaylist", "PlayList"})
      DeleteRegistryValue(HKEY_LOCAL_MACHINE, kSettingsKey, name, true);
    // Comes after the app is destroyed, so that its sounds are gone before the audio is reset.
    Platform::Audio::Reset();
    TownFixture::TearDown();
  }

  // Writes the scene as it stands now and loads it, so markers must be added to town_ before the
  // call. After app_.reset() it can be called again in the same test.
  TownApp& LoadTown() {
    WritePack("Calvorda.SSS", town_);
    return Load();
  }
  // A tuning value changed as the panel changes it.
  static void Tune(TownApp& app, const char* name, float value) {
    *app.m_Tuning.Get(name, value) = value;
    // The new value must already be stored, since the handler is given just the name.
    app.OnTuningChanged(name, nullptr);
  }

  ScenePack::Scene town_;
};

// ---------------------------------------------------------------------------
// Chimes

// The clock's chimes on the virtual clock (01:35:25 at 0 s, UTC); the
// sounds play out through the stepped mixer.
class ClockChimes : public SoundTown {
 protected:
  void SetUp() override {
    SoundTown::SetUp();
    AddNodeAt(town_, "Dummy_sound_clock_01", 0, 0, 0);
    LoadTown();
    ASSERT_TRUE(app_->m_bSoundActive);
    ASSERT_EQ(app_->m_ClockSounds.size(), 5u);
    // Cursor() uses these buffers without a check, so a missing one ends the test here.
    for (auto& clock : app_->m_ClockSounds) ASSERT_NE(clock.second->m_pDSBuffer, nullptr) << clock.first;
  }

  // Sets the virtual clock to the local time of the start's day.
  static void SetClock(int hour, int minute, int second) {
    // The timer counts seconds from 01:35:25, which is 5725 s into the day. Noon is 43200 s, so
    // the timer is set to 37475. Whole seconds of this size are exact in a float.
    const double start = 1 * 3600 + 35 * 60 + 25;
    GetGlobalTimer()->SetTime(static_cast<float>(hour * 3600 + minute * 60 + second - start));
  }

  // One chime update; the names of the clock sounds it started.
  std::vector<std::string> Chime() {
    std::map<std::string, DWORD> before;
    for (auto& clock : app_->m_ClockSounds) before[clock.first] = Cursor(clock.second);
    std::map<std::string, bool> wasPlaying;
    for (auto& clock : app_->m_ClockSounds) wasPlaying[clock.first] = clock.second->IsPlaying();
    app_->UpdateClockChimes();
    std::vector<std::string> started;
    for (auto& clock : app_->m_ClockSounds) {
      if (!clock.second->IsPlaying()) continue;
      if (!wasPlaying[clock.first] || Cursor(clock.second) < before[clock.first]) started.push_back(clock.first);
    }
    return started;
  }
  static DWORD Cursor(SoundObject* sound) {
    DWORD play = 0, write = 0;
    sound->m_pDSBuffer->GetCurrentPosition(&play, &write);
    return play;
  }
  bool AnyClockSoundPlaying() {
    for (auto& clock : app_->m_ClockSounds)
      if (clock.second->IsPlaying()) return true;
    return false;
  }
  // Mixes in steps of 0.1 s, updating the chimes after each, for the
  // seconds of audio; every start with whether another clock sound was
  // still playing at that moment.
  std::vector<std::pair<std::string, bool>> Run(double seconds) {
    std::vector<std::pair<std::string, bool>> starts;
    for (double t = 0.0; t < seconds; t += 0.1) {
      // Taken before the update, or a sound would count as playing over itself.
      const bool busy = AnyClockSoundPlaying();
      for (const std::string& name : Chime()) starts.push_back({name, busy});
      // 4410 frames are 0.1 s at 44100 frames a second. The virtual clock is not set here, so the
      // strikes follow one another by the end of each sound and not by the time of day.
      Platform::Audio::StepMixer(4410);
    }
    return starts;
  }
  static std::vector<std::string> Names(const std::vector<std::pair<std::string, bool>>& starts) {
    std::vector<std::string> names;
    for (const auto& start : starts) names.push_back(start.first);
    return names;
  }
  // The expected starts for an hour: Strikes(2) is "Hour", "Bell", "Bell".
  static std::vector<std::string> Strikes(int bells) {
    std::vector<std::string> names = {"Hour"};
    names.insert(names.end(), static_cast<size_t>(bells), "Bell");
    return names;
  }
};

TEST_F(ClockChimes, NoonStrikesHourThenTwelveBellsEachAfterSilence) {
  SetClock(11, 59, 59);
  // The update one second earlier gives the chimes a time to compare with. Without it the next one
  // would be a first call, which has its own test below.
  EXPECT_TRUE(Chime().empty());
  SetClock(12, 0, 0);
  const auto starts = Run(120.0);
  EXPECT_EQ(Names(starts), Strikes(12));
  for (const auto& start : starts) EXPECT_FALSE(start.second) << start.first << " started over another clock sound";
  EXPECT_FALSE(g_ClockChimes.hourPending);
}

TEST_F(ClockChimes, QuarterStartsDuringTheStrikesWhichWaitForIt) {
  SetClock(11, 59, 59);
  Chime();
  SetClock(12, 0, 0);
  auto starts = Run(30.0);  // "Hour" and a few strikes
  const size_t before = starts.size();
  // At least one bell must have started and at least one must still be due, otherwise the quarter
  // would not fall among the strikes. The whole hour has 13 starts, one "Hour" and twelve bells.
  ASSERT_GE(before, 2u);
  ASSERT_LT(before, 13u);
  SetClock(12, 14, 59);
  Chime();
  SetClock(12, 15, 0);
  // The quarter chime starts at once, over the strike in progress.
  ASSERT_TRUE(AnyClockSoundPlaying());
  const std::vector<std::string> now = Chime();
  ASSERT_EQ(now, std::vector<std::string>{"FirstQuarter"});
  // The clock stays at 12:15 while the bells still owed for noon are played, each waiting for
  // silence, the first for the end of the quarter chime too.
  const auto rest = Run(120.0);
  for (const auto& start : rest) {
    EXPECT_EQ(start.first, "Bell");
    EXPECT_FALSE(start.second);
  }
  // No strike is lost or repeated because of the quarter: both parts together are still one "Hour"
  // and twelve bells.
  EXPECT_EQ(before + rest.size(), 13u);
}

TEST_F(ClockChimes, JumpsPlayOnlyTheQuarterLandedOn) {
  struct Case {
    int fromMinute, toMinute;
    std::vector<std::string> expected;
  };
  // Going from 20 to 45 passes the half hour but plays just the quarter landed on. From 20 to 50
  // two quarters are passed and none is landed on, so nothing plays. In the last case the second
  // update finds the same minute and does not chime again.
  const Case cases[] = {{20, 45, {"ThirdQuarter"}}, {20, 50, {}}, {14, 15, {"FirstQuarter"}}, {29, 30, {"SecondQuarter"}},
                        {15, 16, {}}, {45, 45, {}}};
  for (const Case& c : cases) {
    SetClock(10, c.fromMinute, 0);
    // Its result is dropped, because it may chime itself, as at minute 15 or 45. What counts is
    // what the second update starts.
    Chime();
    SetClock(10, c.toMinute, 0);
    EXPECT_EQ(Chime(), c.expected) << c.fromMinute << " -> " << c.toMinute;
    EXPECT_FALSE(g_ClockChimes.hourPending);
    // Silences what this case started, so that the next case does not begin with a sound still
    // playing.
    for (auto& clock : app_->m_ClockSounds) clock.second->Stop();
  }
}

TEST_F(ClockChimes, ThreeOClockStrikesThree) {
  SetClock(14, 59, 59);
  Chime();
  SetClock(15, 0, 0);
  // The count is on twelve hours, so 15:00 gives three bells.
  EXPECT_EQ(Names(Run(60.0)), Strikes(3));
}

TEST_F(ClockChimes, FirstCallAtAQuarterOrFullHourChimesAtOnce) {
  SetClock(14, 30, 0);
  EXPECT_EQ(Chime(), std::vector<std::string>{"SecondQuarter"});
  // Makes the next update a first call again, this time on a full hour. The sounds are stopped
  // too, so that the half-hour chime is not in the way of the strikes.
  g_ClockChimes = ClockChimeState();
  for (auto& clock : app_->m_ClockSounds) clock.second->Stop();
  SetClock(14, 0, 0);
  EXPECT_EQ(Names(Run(40.0)), Strikes(2));
}

TEST_F(ClockChimes, StartAtOneSecondBeforeTheHourStrikesOneSecondLater) {
  // A first call away from a quarter is silent but remembers its time, so the change of hour one
  // second later is noticed and struck once.
  SetClock(12, 59, 59);
  EXPECT_TRUE(Chime().empty());
  SetClock(13, 0, 0);
  EXPECT_EQ(Names(Run(30.0)), Strikes(1));
}

TEST_F(ClockChimes, SettingTheClockBackAcrossAnHourStrikesTheNewHour) {
  SetClock(10, 5, 0);
  Chime();
  // Five minutes to the hour is no full hour. The strike comes from the hour having changed, here
  // from 10 to 9, and the bells count the hour landed on.
  SetClock(9, 55, 0);
  EXPECT_EQ(Names(Run(80.0)), Strikes(9));
}

TEST_F(ClockChimes, ADayPlaysEveryQuarterAndEveryStrike) {
  // Each second one update; every clock sound is cut short after it, so the
  // strikes follow one another at once.
  std::map<std::string, int> counts;
  // Runs from 01:35:25 to the same time on the next day, both ends included. Neither end is on a
  // quarter or an hour, so nothing is counted twice.
  for (int s = 0; s <= 24 * 3600; ++s) {
    GetGlobalTimer()->SetTime(static_cast<float>(s));
    app_->UpdateClockChimes();
    for (auto& clock : app_->m_ClockSounds) {
      if (!clock.second->IsPlaying()) continue;
      ++counts[clock.first];
      // A pending strike waits for silence, so stopping the sound lets the next one start on the
      // following update. Twelve o'clock is done after 13 updates.
      clock.second->Stop();
    }
  }
  // Three quarter chimes in each of 24 hours make 72.
  EXPECT_EQ(counts["FirstQuarter"] + counts["SecondQuarter"] + counts["ThirdQuarter"], 72);
  EXPECT_EQ(counts["FirstQuarter"], 24);
  EXPECT_EQ(counts["Hour"], 24);
  // The hours 1 to 12 add up to 78 bells and come round twice in a day.
  EXPECT_EQ(counts["Bell"], 156);
}

// ---------------------------------------------------------------------------
// Placing, distances, loops and the listener

class TownSounds : public SoundTown {};

TEST_F(TownSounds, EachSoundSitsAtItsMarkerWithYAndZExchanged) {
  AddNodeAt(town_, "Dummy_sound_clock_01", 1, 2, 3);
  AddNodeAt(town_, "Dummy_sound_waterfall_01", 10, 20, 30);
  AddNodeAt(town_, "Dummy_sound_river_01", -4, 5, -6);
  AddNodeAt(town_, "Dummy_sound_ambient_01", 7, 8, 9);
  // The second shore is added before the first, so that the order checked below must come from the
  // names and not from the scene.
  AddNodeAt(town_, "Dummy_sound_seashore_02", 40, 41, 42);
  AddNodeAt(town_, "Dummy_sound_seashore_01", 30, 31, 32);
  AddNodeAt(town_, "Dummy_sound_seashore", 50, 50, 50);  // the pattern needs the suffix
  TownApp& app = LoadTown();
  ASSERT_TRUE(app.m_bSoundActive);

  Object* clock = app.m_pMainScene->GetObject("Dummy_sound_clock_01", 3);
  ASSERT_EQ(app.m_ClockSounds.size(), 5u);
  for (auto& sound : app.m_ClockSounds) {
    EXPECT_EQ(sound.second->m_pObject, clock) << sound.first;
    // The scene has z pointing up and DirectSound has y, so the marker at (1, 2, 3) is heard at
    // (1, 3, 2).
    EXPECT_VECTOR(BufferPosition(sound.second), 1.0f, 3.0f, 2.0f);
  }
  ASSERT_NE(app.m_pClockGearsSound, nullptr);
  EXPECT_VECTOR(BufferPosition(app.m_pClockGearsSound), 1.0f, 3.0f, 2.0f);
  ASSERT_NE(app.m_pBigWaterfallSound, nullptr);
  EXPECT_VECTOR(BufferPosition(app.m_pBigWaterfallSound), 10.0f, 30.0f, 20.0f);
  EXPECT_EQ(app.m_pSmallWaterfallSound, nullptr);  // no marker, not loaded
  ASSERT_NE(app.m_pRiverSound, nullptr);
  EXPECT_VECTOR(BufferPosition(app.m_pRiverSound), -4.0f, -6.0f, 5.0f);
  ASSERT_NE(app.m_pAmbientSound, nullptr);
  ASSERT_EQ(app.m_SeashoreSounds.size(), 2u);  // in name order
  EXPECT_VECTOR(BufferPosition(app.m_SeashoreSounds[0]), 30.0f, 32.0f, 31.0f);
  EXPECT_VECTOR(BufferPosition(app.m_SeashoreSounds[1]), 40.0f, 42.0f, 41.0f);
  // The log shows that the sound without a marker was not even tried.
  EXPECT_FALSE(Logged("Loading sound Waterfall01.ogg"));

  // Distances from the tuning file.
  EXPECT_FLOAT_EQ(BufferMaxDistance(app.m_pClockGearsSound), 33.0f);
  EXPECT_FLOAT_EQ(BufferMaxDistance(app.m_pAmbientSound), 1000000.0f);
  EXPECT_FLOAT_EQ(app.m_pAmbientSound->m_Params3D.flMinDistance, 70.0f);
  EXPECT_FLOAT_EQ(app.m_SeashoreSounds[1]->m_Params3D.flMinDistance, 20.0f);
  EXPECT_FLOAT_EQ(g_DSListenerParams.flRolloffFactor, 2.0f);
}

TEST_F(TownSounds, WithoutTheClockMarkerTheClockSoundsLoadButFollowNothing) {
  // A node that matches no sound marker, so the scene has content but nothing to place a sound at.
  AddNodeAt(town_, "Plain_01", 0, 0, 0);
  TownApp& app = LoadTown();
  ASSERT_EQ(app.m_ClockSounds.size(), 5u);
  for (auto& sound : app.m_ClockSounds) {
    EXPECT_NE(sound.second->m_pDSBuffer, nullptr) << sound.first;
    EXPECT_EQ(sound.second->m_pObject, nullptr) << sound.first;
  }
  ASSERT_NE(app.m_pClockGearsSound, nullptr);
  EXPECT_EQ(app.m_pClockGearsSound->m_pObject, nullptr);
  // Unlike the clock's sounds and gears, these are loaded only when their markers exist.
  EXPECT_EQ(app.m_pBigWaterfallSound, nullptr);
  EXPECT_EQ(app.m_pRiverSound, nullptr);
  EXPECT_EQ(app.m_pAmbientSound, nullptr);
  EXPECT_TRUE(app.m_SeashoreSounds.empty());
}

TEST_F(TownSounds, SoundsTuningChangesReapplyTheDistances) {
  AddNodeAt(town_, "Dummy_sound_ambient_01", 0, 0, 0);
  TownApp& app = LoadTown();
  ASSERT_NE(app.m_pAmbientSound, nullptr);
  app.UpdateSounds();
  ASSERT_TRUE(app.m_pAmbientSound->IsPlaying());
  // Switching a sound off sets its greatest distance to 0 and leaves it playing, so it need not be
  // started again when it is switched on.
  Tune(app, "Sounds.Ambient.Enable", 0.0f);
  EXPECT_FLOAT_EQ(BufferMaxDistance(app.m_pAmbientSound), 0.0f);
  EXPECT_TRUE(app.m_pAmbientSound->IsPlaying());
  Tune(app, "Sounds.ClockTower.MinDist", 3.5f);
  for (auto& sound : app.m_ClockSounds) EXPECT_FLOAT_EQ(sound.second->m_Params3D.flMinDistance, 3.5f);
  // Other names leave the sounds alone.
  app.m_pAmbientSound->m_Params3D.flMinDistance = 1.0f;
  // The 1.0 was written past the tuning. Had this change reapplied the distances, the tuned value
  // would have replaced it.
  Tune(app, "Debug.DrawLabels", 0.0f);
  EXPECT_FLOAT_EQ(app.m_pAmbientSound->m_Params3D.flMinDistance, 1.0f);
}

TEST_F(TownSounds, RefusedRolloffIsLoggedAndStillStored) {
  TownApp& app = LoadTown();
  // Emptied so that the search below finds just what this change logs.
  MainLog->m_strText.clear();
  Tune(app, "Sounds.RolloffFactor", 50.0f);  // above what DirectSound takes
  EXPECT_TRUE(Logged("  SetRolloffFactor error: SetRolloffFactor returned "));
  // The record keeps the refused value, so it can differ from what DirectSound uses. The accepted
  // value further down is therefore read back from the listener itself.
  EXPECT_FLOAT_EQ(g_DSListenerParams.flRolloffFactor, 50.0f);
  MainLog->m_strText.clear();
  Tune(app, "Sounds.RolloffFactor", 1.5f);
  EXPECT_FALSE(Logged("SetRolloffFactor error"));
  DS3DLISTENER applied = {};
  // DirectSound requires the structure's size to be filled in before the call.
  applied.dwSize = sizeof(applied);
  g_pDSListener->GetAllParameters(&applied);
  EXPECT_FLOAT_EQ(applied.flRolloffFactor, 1.5f);
}

TEST_F(TownSounds, ListenerStandsAheadOfTheCameraWithYAndZExchanged) {
  // Placed where the listener is expected to end up, 5 units ahead of the camera along x.
  AddNodeAt(town_, "Dummy_sound_river_01", 6, 2, 3);
  TownApp& app = LoadTown();
  // A camera at (1, 2, 3), up along +z, looking along +x.
  Camera camera("Listener");
  // The rows are the camera's right, up and backward axes, then its position. Looking along +x
  // thus needs -1 in the third row, and right is -y.
  D3DXMatrixIdentity(&camera.m_World);
  camera.m_World._11 = 0.0f, camera.m_World._12 = -1.0f, camera.m_World._13 = 0.0f;
  camera.m_World._21 = 0.0f, camera.m_World._22 = 0.0f, camera.m_World._23 = 1.0f;
  camera.m_World._31 = -1.0f, camera.m_World._32 = 0.0f, camera.m_World._33 = 0.0f;
  camera.m_World._41 = 1.0f, camera.m_World._42 = 2.0f, camera.m_World._43 = 3.0f;
  app.m_pMainScene->SetCurrentCamera(&camera);
  // The fallback given here is 0, so a 5 shows that the value came from the tuning.
  ASSERT_FLOAT_EQ(*app.m_Tuning.Get("Sounds.CameraCenterShift", 0.0f), 5.0f);
  app.UpdateListener();
  // The camera at (1, 2, 3) moved 5 along its view is at (6, 2, 3), and exchanging y and z gives
  // (6, 3, 2). The front and top vectors are exchanged in the same way.
  EXPECT_VECTOR(g_DSListenerParams.vPosition, 6.0f, 3.0f, 2.0f);
  EXPECT_VECTOR(g_DSListenerParams.vOrientFront, 1.0f, 0.0f, 0.0f);
  EXPECT_VECTOR(g_DSListenerParams.vOrientTop, 0.0f, 1.0f, 0.0f);
  // This copy keeps the scene's own axes, so y and z are not exchanged in it.
  EXPECT_VECTOR(g_vListenerPosition, 6.0f, 2.0f, 3.0f);
  EXPECT_EQ(g_DSListenerParams.flDopplerFactor, 0.0f);
  DS3DLISTENER applied = {};
  applied.dwSize = sizeof(applied);
  g_pDSListener->GetAllParameters(&applied);
  EXPECT_VECTOR(applied.vPosition, 6.0f, 3.0f, 2.0f);

  // The river's marker is where the listener stands: DirectSound hears it at
  // no distance, at full gain.
  const D3DVECTOR river = BufferPosition(app.m_pRiverSound);
  EXPECT_VECTOR(river, applied.vPosition.x, applied.vPosition.y, applied.vPosition.z);
  // Also needed because the camera is a local of this test and the app outlives it.
  app.m_pMainScene->SetCurrentCamera(nullptr);

  // Without a camera the listener stays.
  app.UpdateListener();
  EXPECT_VECTOR(g_DSListenerParams.vPosition, 6.0f, 3.0f, 2.0f);
}

TEST_F(TownSounds, LoopsStartOnTheFirstFrameOnlyAndTheSeaIsKeptGoing) {
  AddNodeAt(town_, "Dummy_sound_clock_01", 0, 0, 0);
  AddNodeAt(town_, "Dummy_sound_waterfall_01", 0, 0, 0);
  AddNodeAt(town_, "Dummy_sound_waterfall_02", 0, 0, 0);
  AddNodeAt(town_, "Dummy_sound_river_01", 0, 0, 0);
  AddNodeAt(town_, "Dummy_sound_ambient_01", 0, 0, 0);
  AddNodeAt(town_, "Dummy_sound_seashore_01", 0, 0, 0);
  AddNodeAt(town_, "Dummy_sound_seashore_02", 0, 0, 0);
  TownApp& app = LoadTown();
  SoundObject* loops[] = {app.m_pBigWaterfallSound, app.m_pSmallWaterfallSound, app.m_pRiverSound,
                          app.m_pAmbientSound, app.m_pClockGearsSound};
  for (SoundObject* sound : loops) {
    ASSERT_NE(sound, nullptr);
    // Loading alone starts nothing. The first frame does.
    EXPECT_FALSE(sound->IsPlaying());
  }
  app.FrameMove();
  for (SoundObject* sound : loops) {
    EXPECT_TRUE(sound->IsPlaying()) << sound->m_Name;
    DWORD status = 0;
    sound->m_pDSBuffer->GetStatus(&status);
    EXPECT_TRUE(status & DSBSTATUS_LOOPING) << sound->m_Name;
  }
  for (SoundObject* sound : app.m_SeashoreSounds) EXPECT_TRUE(sound->IsPlaying());
  for (auto& clock : app.m_ClockSounds) EXPECT_FALSE(clock.second->IsPlaying()) << clock.first;

  // Stopped sounds: the sea comes back, each shore on its own; the others not.
  for (SoundObject* sound : loops) sound->Stop();
  app.m_SeashoreSounds[1]->Stop();
  // Lets the first shore play 0.1 s, so its cursor is away from the start. A restart would put it
  // back to 0 and show in the comparison at the end.
  const DWORD firstShore = [&] {
    Platform::Audio::StepMixer(4410);
    DWORD play = 0, write = 0;
    app.m_SeashoreSounds[0]->m_pDSBuffer->GetCurrentPosition(&play, &write);
    return play;
  }();
  // The second frame restarts the stopped shore but none of the stopped loops, since those are
  // started on the first frame alone.
  app.FrameMove();
  for (SoundObject* sound : loops) EXPECT_FALSE(sound->IsPlaying()) << sound->m_Name;
  EXPECT_TRUE(app.m_SeashoreSounds[1]->IsPlaying());
  DWORD play = 0, write = 0;
  app.m_SeashoreSounds[0]->m_pDSBuffer->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, firstShore);  // the playing one was not restarted
}

TEST_F(TownSounds, WithSoundDisabledNothingLoadsAndNoChimeRuns) {
  AddNodeAt(town_, "Dummy_sound_clock_01", 0, 0, 0);
  AddNodeAt(town_, "Dummy_sound_ambient_01", 0, 0, 0);
  AddNodeAt(town_, "Dummy_sound_seashore_01", 0, 0, 0);
  // Set after the fixture has switched sound on and before the town loads.
  disableSound_ = 1;
  TownApp& app = LoadTown();
  EXPECT_FALSE(app.m_bSoundActive);
  EXPECT_TRUE(app.m_ClockSounds.empty());
  EXPECT_EQ(app.m_pClockGearsSound, nullptr);
  EXPECT_EQ(app.m_pAmbientSound, nullptr);
  EXPECT_TRUE(app.m_SeashoreSounds.empty());
  EXPECT_TRUE(app.m_Sounds.empty());
  app.FrameMove();
  // The chime state has not taken note of any time, so the frame ran no chime update.
  EXPECT_FALSE(g_ClockChimes.started);
  // A sound tuning change with nothing loaded touches nothing but the
  // listener record.
  Tune(app, "Sounds.Seashore.MinDist", 3.0f);
  Tune(app, "Sounds.RolloffFactor", 1.25f);
  EXPECT_FLOAT_EQ(g_DSListenerParams.flRolloffFactor, 1.25f);
}

TEST_F(TownSounds, SoundsAreLoadedOnceWhenTheSetUpRunsAgain) {
  AddNodeAt(town_, "Dummy_sound_seashore_01", 0, 0, 0);
  TownApp& app = LoadTown();
  const size_t loaded = app.m_Sounds.size();
  // With nothing loaded the comparison after the second call would hold for no reason.
  ASSERT_GT(loaded, 0u);
  app.InitSounds();
  EXPECT_EQ(app.m_Sounds.size(), loaded);
  EXPECT_EQ(app.m_SeashoreSounds.size(), 1u);
}

TEST_F(TownSounds, PacedAudioMixesItsMillisecondsAtEachPresent) {
  // Other threads (the network worker) read the environment: the variable is
  // added before the town starts them and only overwritten after, so the
  // environment's table is never moved under them. Empty counts as unset.
  setenv("PLATFORM_AUDIO_PACE", "", 1);
  TownApp& app = LoadTown();
  struct Case {
    const char* pace;
    int presents;
    ULONGLONG frames;
  };
  // 44100 frames a second; fractions carry over from present to present.
  const Case cases[] = {{"40", 3, 3 * 1764}, {"7", 10, 3087}, {nullptr, 4, 0}, {"abc", 2, 0}, {"0", 2, 0},
                        {"40x", 2, 0}};
  for (const Case& c : cases) {
    setenv("PLATFORM_AUDIO_PACE", c.pace ? c.pace : "", 1);
    // Closed for each case, so that the frames mixed in the case before are not counted again.
    Platform::Audio::CloseOutput();
    Platform::Audio::StepMixer(0);  // opens the output, counting from 0
    for (int i = 0; i < c.presents; ++i) app.m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Platform::Audio::MixedFrames(), c.frames) << (c.pace ? c.pace : "unset");
  }
  setenv("PLATFORM_AUDIO_PACE", "", 1);
}

// ---------------------------------------------------------------------------
// Music

class TownMusic : public SoundTown {
 protected:
  void SetUp() override {
    SoundTown::SetUp();
    // The base class has just switched sound on, so the two flags are turned round after it and
    // before any town is loaded.
    disableMusic_ = 0;
    disableSound_ = 1;
    music_.reset(new TestSupport::ScratchStorage("music"));
  }
  void TearDown() override {
    // The base destroys the app first, so the tracks are gone before the folder their files are in
    // is given up.
    SoundTown::TearDown();
    music_.reset();
  }
  // A copy of one of the built-in Ogg sounds in the music folder; its
  // Windows path.
  std::string MusicFile(const std::string& name) {
    HRSRC resource = FindResourceA(nullptr, "first_quarter.ogg", RT_RCDATA);
    EXPECT_NE(resource, nullptr);
    const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, resource)));
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // when its path is returned.
    std::ofstream(music_->Folder() + "/" + name, std::ios::binary)
        .write(data, static_cast<std::streamsize>(SizeofResource(nullptr, resource)));
    return Platform::WindowsPath(music_->Folder() + "/" + name);
  }
  static void SetPlayList(DWORD type, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // The type is left to the caller so that a test can store a wrong one. The size leaves out the
    // terminating zero, so the reader has to end the text itself.
    RegSetValueExA(key, "PlayList", 0, type, reinterpret_cast<const BYTE*>(text.data()),
                   static_cast<DWORD>(text.size()));
    RegCloseKey(key);
  }

  std::unique_ptr<TestSupport::ScratchStorage> music_;
};

TEST_F(TownMusic, PlayListAddsExistingFilesByTheirExtension) {
  SetSetting("UsePlaylist", 1);
  // Both files have the same content. The extension is compared with its case, so "b.OGG" is not
  // taken as an Ogg stream and goes to DirectShow instead.
  const std::string a = MusicFile("a.ogg"), b = MusicFile("b.OGG");
  const std::string missing = Platform::WindowsPath(music_->Folder() + "/missing.ogg");
  // Stored without its terminating zero.
  SetPlayList(REG_SZ, "# my list\n" + a + "\n" + b + "\n" + missing);
  TownApp& app = LoadTown();
  ASSERT_TRUE(app.m_bMusicActive);
  CMusicPlayer& player = *app.m_pMusicPlayer;
  // Of the four lines, the one starting with "#" and the one naming a missing file give no track.
  ASSERT_EQ(player.m_Tracks.size(), 2u);
  EXPECT_NE(player.m_Tracks[0]->m_pOggStream, nullptr);        // type 1
  EXPECT_NE(player.m_Tracks[1]->m_pDirectShowObject, nullptr);  // "OGG": type 2
  // Reading the list chooses no track yet, unlike the built-in track, which is at index 0 after
  // loading.
  EXPECT_EQ(player.m_iCurrentIndex, -1);
  for (MusicTrack* track : player.m_Tracks) EXPECT_EQ(track->m_uMaxVolume, 100u);
}

TEST_F(TownMusic, NoStringPlayListGivesNoTrackAndNoDraw) {
  SetSetting("UsePlaylist", 1);
  for (int variant = 0; variant < 2; ++variant) {
    // The path is good and the file exists, so it is the value's type alone that makes the list
    // count as absent.
    if (variant == 0) SetPlayList(REG_EXPAND_SZ, MusicFile("a.ogg"));
    if (variant == 1) DeleteRegistryValue(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList", true);
    TownApp& app = LoadTown();
    ASSERT_TRUE(app.m_bMusicActive);
    EXPECT_TRUE(app.m_pMusicPlayer->m_Tracks.empty()) << variant;
    EXPECT_EQ(app.m_pMusicPlayer->m_iCurrentIndex, -1) << variant;
    // The old app is destroyed before the next round loads another with the changed registry.
    app_.reset();
  }
}

TEST_F(TownMusic, BuiltInTrackPlaysWithItsRangeFromTheFirstFrame) {
  // No "UsePlaylist" is set here, which leaves the built-in track.
  TownApp& app = LoadTown();
  CMusicPlayer& player = *app.m_pMusicPlayer;
  ASSERT_EQ(player.m_Tracks.size(), 1u);
  EXPECT_NE(player.m_Tracks[0]->m_pOggStream, nullptr);
  EXPECT_EQ(player.m_iCurrentIndex, 0);
  EXPECT_EQ(player.m_Tracks[0]->m_uMinVolume, 0u);
  EXPECT_EQ(player.m_Tracks[0]->m_uMaxVolume, 35u);
  // Loading just notes that the music is to start. The first frame starts it and clears the flag.
  EXPECT_TRUE(app.m_bMusicStartPending);
  app.FrameMove();
  EXPECT_FALSE(app.m_bMusicStartPending);
  EXPECT_NE(player.m_iPlayingIndex, -1);
}

TEST_F(TownMusic, WithoutTheBuiltInTrackNoTrackIsDrawn) {
  // The renderer's resources without "MUSIC01.OGG".
  std::vector<PlatformResourceEntry> table;
  // The table ends at the entry whose begin is null. Entries without a name are kept, and testing
  // for that first avoids building a string from a null pointer.
  for (const PlatformResourceEntry* entry = calvorda_resource_table; entry->begin; ++entry)
    if (!entry->name || std::string(entry->name) != "MUSIC01.OGG") table.push_back(*entry);
  // Ends the copy in the same way, or a reader would run past the vector.
  table.push_back(PlatformResourceEntry{0, nullptr, 0, nullptr, nullptr, nullptr});
  Platform::SetResourceTable(table.data());
  TownApp& app = LoadTown();
  ASSERT_TRUE(app.m_bMusicActive);
  EXPECT_TRUE(app.m_pMusicPlayer->m_Tracks.empty());
  EXPECT_EQ(app.m_pMusicPlayer->m_iCurrentIndex, -1);
  // With no track the frame must leave the playing index at -1 and not reach into the empty list.
  app.FrameMove();
  EXPECT_EQ(app.m_pMusicPlayer->m_iPlayingIndex, -1);
  // The app goes while the table it loaded from is still in place. The table is then replaced
  // before the local vector holding it is destroyed.
  app_.reset();
  Platform::SetResourceTable(nullptr);
}

}  // namespace
