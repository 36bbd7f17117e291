// The application's sounds: start-up per setting, the metre scale, loading by
// name, volumes, the silent priming, the listener and the wallpaper options.
#include "AppTestSupport.h"

#include <platform/audio.h>

#include <cmath>
#include <cstdlib>

#include "AudioTestSupport.h"
#include "DirectSound.h"
#include "MusicPlayer.h"
#include "SoundObject.h"
#include "TestSupport.h"

namespace {

using namespace AppTest;

// Checks the sound side of the application on a simulated audio device, through its log, the
// DirectSound globals and the fields of its sound objects. Settings and extra resources have to be
// in place before the step that reads them, so most tests prepare them, then call CreateDevice,
// then load or adjust sounds. Audio state, resources and registry values are shared by the whole
// process, which is why the fixture resets them around each test.
class AppSound : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    Platform::Audio::Reset();
  }
  void TearDown() override {
    // The registry keeps its values between tests: a DisableSound of 1 left behind would silence
    // the tests that expect working sound.
    for (const char* name : {"DisableSound", "DisableMusic", "SoundsVolumePercentage", "SoundsInWallpaper"}) {
      DeleteRegistryValue(HKEY_LOCAL_MACHINE, kSettingsKey, name, true);
    }
    AudioTest::SetExtraResources({});
    Platform::Audio::Reset();
    AppFixture::TearDown();
  }
  static std::string Tone() {
    return AudioTest::PcmWave(1, 44100, AudioTest::Sine(44100, 440.0, 0.8, 0.5));
  }
};

TEST_F(AppSound, MusicStartsDirectSoundItselfWhenSoundIsDisabled) {
  SetSetting("DisableSound", 1);
  SetSetting("DisableMusic", 0);
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  EXPECT_FALSE(app.m_bSoundActive);
  EXPECT_TRUE(app.m_bMusicActive);
  // Sound is switched off, so the DirectSound object found here was created for the music.
  EXPECT_NE(g_pDS, nullptr);
  EXPECT_NE(app.m_pMusicPlayer, nullptr);
  EXPECT_FALSE(Logged("Warning: DirectSound init failed!"));
  EXPECT_TRUE(Logged("Sound initialization...\n"));
  EXPECT_TRUE(Logged("Sound initialization completed\n"));
}

TEST_F(AppSound, WithoutADeviceEachPartWarnsAndIsDisabled) {
  Platform::Audio::SetDevicePresent(false);
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  EXPECT_FALSE(app.m_bSoundActive);
  EXPECT_FALSE(app.m_bMusicActive);
  // The failure is also recorded in the settings: both switches now read 1, although neither was
  // set by the test.
  EXPECT_EQ(app.m_Settings.GetOrCreate("DisableSound").GetInt(), 1);
  EXPECT_EQ(app.m_Settings.GetOrCreate("DisableMusic").GetInt(), 1);
  const std::string log = Log();
  const size_t first = log.find("Warning: DirectSound init failed!\n");
  ASSERT_NE(first, std::string::npos);
  // The search resumes one character after the first match, so it succeeds only if the warning was
  // logged twice, once for sound and once for music.
  EXPECT_NE(log.find("Warning: DirectSound init failed!\n", first + 1), std::string::npos);
  // Sounds are still made, silent and without buffers.
  SoundObject* sound = app.LoadSound("tone.wav");
  EXPECT_EQ(sound->m_pDSBuffer, nullptr);
  EXPECT_EQ(app.m_Sounds.size(), 1u);
}

TEST_F(AppSound, DistanceFactorFromTheMetreDummies) {
  struct Case {
    float apart;
    const char* logged;
    float factor;  // 0: the start-up's factor stays
  };
  // The factor is 1 divided by the distance between the dummies: 1 / 2.54 = 0.393701. Two dummies
  // on the same spot would mean dividing by zero, so that case must log an error and leave the
  // factor alone.
  for (const Case& c : {Case{2.54f, " SetDistanceFactor: 0.393701\n", 0.393701f},
                        Case{0.0f, "Error in src\\D3DApplication\\ScreensaverAppInclude, line 2713\n", 0.0f}}) {
    SCOPED_TRACE(c.apart);
    // Both cases run in one test and Logged searches the whole text, so the lines of the first
    // case must not be left for the second.
    MainLog->m_strText.clear();
    Object* first = new Object(std::string("Dummy_meter01"));
    Object* second = new Object(std::string("Dummy_meter02"));
    D3DXMatrixTranslation(&first->m_World, 1.0f, 2.0f, 3.0f);
    D3DXMatrixTranslation(&second->m_World, 1.0f, 2.0f + c.apart, 3.0f);
    TestApp app;
    app.sceneObjects = {{"Dummy_meter01", first}, {"Dummy_meter02", second}};
    ASSERT_EQ(app.CreateDevice(), S_OK);
    EXPECT_TRUE(Logged(c.logged));
    if (c.factor > 0.0f) {
      EXPECT_NEAR(g_DSListenerParams.flDistanceFactor, c.factor, 1e-6f);
      float applied = 0.0f;
      // Reads the factor back from the listener, which shows that it was applied to the device and
      // not only stored in the global.
      g_pDSListener->GetDistanceFactor(&applied);
      EXPECT_NEAR(applied, c.factor, 1e-6f);
    } else {
      EXPECT_TRUE(std::isfinite(g_DSListenerParams.flDistanceFactor));
      EXPECT_FALSE(Logged("SetDistanceFactor:"));
    }
    // Closes the window while the dummies still exist, because app.sceneObjects points at them
    // until app is destroyed at the end of the pass.
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
    delete first;
    delete second;
  }
}

TEST_F(AppSound, WaveOnlyForNamesEndingInDotWavOrDotWAV) {
  std::vector<std::pair<std::string, std::string>> resources;
  // All four names get the same valid wave data, so a sound without a buffer can only be due to
  // its name.
  for (const char* name : {"bell.wav", "bell.WAV", "bell.Wav", ".wav"}) resources.push_back({name, Tone()});
  AudioTest::SetExtraResources(resources);
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  ASSERT_TRUE(app.m_bSoundActive);
  struct Case {
    const char* name;
    bool wave;  // the wave data loads only when read as wave
  };
  // The ending is compared in two exact spellings, so the mixed case "bell.Wav" is refused, and
  // ".wav" fails because nothing precedes the ending.
  for (const Case& c : {Case{"bell.wav", true}, Case{"bell.WAV", true}, Case{"bell.Wav", false},
                        Case{".wav", false}}) {
    MainLog->m_strText.clear();
    SoundObject* sound = app.LoadSound(c.name);
    EXPECT_EQ(sound->m_pDSBuffer != nullptr, c.wave) << c.name;
    EXPECT_TRUE(Logged(std::string("Loading sound ") + c.name + "\n")) << c.name;
    EXPECT_EQ(Logged("line 2856"), !c.wave) << c.name;
  }
  EXPECT_EQ(app.m_Sounds.size(), 4u);  // failed ones stay in the list
}

TEST_F(AppSound, VolumeIsAShareOfTheSoundsPercentage) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  app.m_Settings.GetOrCreate("SoundsVolumePercentage") = NodeValue(80);
  app.m_Sounds = {new SoundObject(), new SoundObject()};
  app.SetSoundsVolume(50, false);
  // 50 percent of the 80 percent setting is 40.
  for (SoundObject* sound : app.m_Sounds) EXPECT_EQ(sound->m_uVolume, 40u);
  // Only 3D sounds: objects without a 3D buffer keep their volume.
  app.SetSoundsVolume(100, true);
  // Applied to these sounds, 100 percent would have given 80. They have no 3D buffer, so they stay
  // at 40.
  for (SoundObject* sound : app.m_Sounds) EXPECT_EQ(sound->m_uVolume, 40u);
}

TEST_F(AppSound, FirstSoundIsPrimedSilentlyAndKeepsItsVolume) {
  // With manual mixing, output is produced only by StepMixer, so the file holds exactly the
  // stretch that follows the loading.
  Platform::Audio::SetManualMixing(true);
  const std::string path = TestSupport::MakeScratchFolder("priming") + "/out.wav";
  // The path has to be set before CreateDevice opens the audio output.
  setenv("PLATFORM_AUDIO_WAV", path.c_str(), 1);
  AudioTest::SetExtraResources({{"bell.wav", Tone()}});
  {
    TestApp app;
    SetSetting("SoundsVolumePercentage", 100);
    ASSERT_EQ(app.CreateDevice(), S_OK);
    SoundObject* sound = app.LoadSound("bell.wav");
    ASSERT_NE(sound->m_pDSBuffer, nullptr);
    EXPECT_EQ(sound->m_uVolume, 100u);  // set back after the priming
    // A quarter of a second at 44100 samples per second, 11025 frames, enough to catch the
    // beginning of an audible priming.
    Platform::Audio::StepMixer(44100 / 4);
    SendMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  }
  // The output must be flushed and closed before the file is read, or its last samples could be
  // absent.
  Platform::Audio::FlushOutput();
  Platform::Audio::CloseOutput();
  unsetenv("PLATFORM_AUDIO_WAV");
  const AudioTest::WavFile wav = AudioTest::ReadWav(path);
  // The loop below would pass on an empty file, so there must be samples before their silence
  // means anything.
  ASSERT_FALSE(wav.samples.empty());
  for (int16_t sample : wav.samples) ASSERT_EQ(sample, 0);
}

TEST_F(AppSound, ListenerFollowsTheCameraWithItsAxesSwapped) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  ASSERT_NE(g_pDSListener, nullptr);
  Camera* camera = new Camera("Camera01");
  D3DXMatrixTranslation(&camera->m_World, 10.0f, 2.0f, 30.0f);
  app.sceneCamera = camera;
  app.UpdateListener();
  // The camera's y and z trade places for DirectSound: (10, 2, 30) becomes (10, 30, 2).
  // g_vListenerPosition keeps the scene's own order, so its y is still 2.
  EXPECT_FLOAT_EQ(g_DSListenerParams.vPosition.x, 10.0f);
  EXPECT_FLOAT_EQ(g_DSListenerParams.vPosition.y, 30.0f);
  EXPECT_FLOAT_EQ(g_DSListenerParams.vPosition.z, 2.0f);
  EXPECT_FLOAT_EQ(g_vListenerPosition.y, 2.0f);
  EXPECT_EQ(g_DSListenerParams.flDopplerFactor, 0.0f);
  D3DVECTOR applied = {};
  g_pDSListener->GetPosition(&applied);
  EXPECT_FLOAT_EQ(applied.y, 30.0f);
  // Without a camera nothing but the sounds' update happens.
  app.sceneCamera = nullptr;
  // Moves the camera to the origin so that an update would show as y = 0; the old 30 proves that
  // the listener was left alone.
  D3DXMatrixTranslation(&camera->m_World, 0.0f, 0.0f, 0.0f);
  app.UpdateListener();
  EXPECT_FLOAT_EQ(g_DSListenerParams.vPosition.y, 30.0f);
  delete camera;
}

TEST_F(AppSound, WallpaperSoundOptionTogglesStoresAndMutes) {
  TestApp app;
  ASSERT_EQ(app.CreateDevice(), S_OK);
  SoundObject* sound = new SoundObject();
  app.m_Sounds.push_back(sound);
  app.m_Settings.GetOrCreate("SoundsInWallpaper") = NodeValue(1);
  app.ToggleSoundsInWallpaper();
  // Stored values carry the prefix "2: ", the same form SetSetting writes, so switching from 1 to
  // 0 reads back as "2: 0".
  EXPECT_EQ(ReadSetting("SoundsInWallpaper"), "2: 0");
  EXPECT_FALSE(app.IsSoundsInWallpaper());
  EXPECT_TRUE(sound->m_bMuted);
  app.ToggleSoundsInWallpaper();
  EXPECT_EQ(ReadSetting("SoundsInWallpaper"), "2: 1");
  EXPECT_FALSE(sound->m_bMuted);
  // A stopped wallpaper only remembers the choice.
  app.m_bActive = false;
  // This third toggle turns the option from 1 to 0, which muted the sound the first time. While
  // the application is inactive, neither the sound nor the mute flag changes.
  app.ToggleSoundsInWallpaper();
  EXPECT_FALSE(sound->m_bMuted);
  EXPECT_FALSE(app.m_bSoundsMutedByWallpaper);
  // Set back so that app is closed by its destructor in the active state it had after
  // CreateDevice.
  app.m_bActive = true;
}

}  // namespace
