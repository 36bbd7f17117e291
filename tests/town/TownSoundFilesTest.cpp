// The town's built-in sounds: formats, seamless loops, and clock phrases a
// matched filter tells apart.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

#include "SoundMatch.h"

namespace {

// Loads a sound from the resources of the running module and decodes it. A missing resource or a
// failed decode is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller then goes on with whatever the audio holds, which for a missing resource is a
// default-constructed Audio.
SoundMatch::Audio Resource(const char* name) {
  SoundMatch::Audio audio;
  HRSRC resource = FindResourceA(nullptr, name, RT_RCDATA);
  EXPECT_NE(resource, nullptr) << name;
  if (!resource) return audio;
  // The locked bytes belong to the module and are not freed here. They are copied because Decode
  // is given a vector.
  const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, resource)));
  const std::vector<unsigned char> bytes(data, data + SizeofResource(nullptr, resource));
  EXPECT_TRUE(SoundMatch::Decode(bytes, audio)) << name;
  return audio;
}

// The position in this list is the sound's number in the matched filter test, which prints the
// name from it when an expectation fails.
const char* const kClockSounds[] = {"first_quarter.ogg", "second_quarter_f.ogg", "third_quarter_f.ogg", "hour_f.ogg",
                                    "timebell_v2_f.ogg"};

TEST(TownSoundFiles, EachSoundHasItsChannelsRateAndLength) {
  struct Case {
    const char* name;
    int channels;
    double rate, shortest, longest;
  };
  // The columns are channels, samples per second, and the shortest and longest length in seconds.
  const Case cases[] = {{"first_quarter.ogg", 1, 44100, 4, 10},
                        {"second_quarter_f.ogg", 1, 44100, 7, 14},
                        {"third_quarter_f.ogg", 1, 44100, 10, 18},
                        {"hour_f.ogg", 1, 44100, 13, 24},
                        {"timebell_v2_f.ogg", 1, 44100, 2, 8},
                        {"clocktowergears_mono.ogg", 1, 44100, 2, 20},
                        {"Waterfall_short_01.ogg", 1, 44100, 2, 20},
                        {"Waterfall01.ogg", 1, 22050, 1, 20},
                        {"river_flow_mono.ogg", 1, 44100, 2, 30},
                        {"ambient_short_01_mono.ogg", 1, 48000, 2, 30},
                        {"seashore_mono.ogg", 1, 44100, 5, 30},
                        {"music01.ogg", 2, 44100, 60, 120},
                        {"chuh_chuh.ogg", 1, 44100, 1, 10},
                        {"wheels_rails_3.ogg", 1, 44100, 1, 10},
                        {"Steam_Train_Idle_01.ogg", 1, 44100, 2, 20},
                        {"steam_1.ogg", 1, 44100, 0.5, 5},
                        {"steam_2.ogg", 1, 44100, 0.5, 5}};
  for (const Case& c : cases) {
    const SoundMatch::Audio audio = Resource(c.name);
    EXPECT_EQ(audio.channels, c.channels) << c.name;
    EXPECT_EQ(audio.rate, c.rate) << c.name;
    // Each frame counts once in mono, also for the stereo track, so count over rate gives seconds:
    // 22050 samples at 22050 Hz are 1 s.
    const double seconds = static_cast<double>(audio.mono.size()) / c.rate;
    EXPECT_GE(seconds, c.shortest) << c.name;
    EXPECT_LE(seconds, c.longest) << c.name;
    // The largest sample of either sign. Without this check a silent sound of the right length
    // would pass.
    float peak = 0.0f;
    for (float x : audio.mono) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1f) << c.name;
  }
  // The vehicle sounds are not among them.
  for (const char* absent : {"Ship_Liner_01.ogg", "Motorboat_01.ogg", "plane.ogg"})
    EXPECT_EQ(FindResourceA(nullptr, absent, RT_RCDATA), nullptr) << absent;
}

TEST(TownSoundFiles, LoopedSoundsJoinWithoutAClick) {
  for (const char* name : {"clocktowergears_mono.ogg", "Waterfall_short_01.ogg", "Waterfall01.ogg",
                           "river_flow_mono.ogg", "ambient_short_01_mono.ogg", "seashore_mono.ogg", "chuh_chuh.ogg",
                           "wheels_rails_3.ogg", "Steam_Train_Idle_01.ogg"}) {
    const SoundMatch::Audio audio = Resource(name);
    // Stops before front() and back() are read from an empty sound, and keeps the divisor size() -
    // 1 above zero.
    ASSERT_GT(audio.mono.size(), 2u) << name;
    double steps = 0.0;
    for (size_t i = 1; i < audio.mono.size(); ++i) steps += std::fabs(audio.mono[i] - audio.mono[i - 1]);
    // The mean step between neighbouring samples is the sound's own measure of smoothness. On
    // looping, the last sample is followed by the first, so that step may be at most six times the
    // mean: with a mean of 0.01, a seam of 0.06 still passes.
    const double mean = steps / static_cast<double>(audio.mono.size() - 1);
    const double seam = std::fabs(audio.mono.front() - audio.mono.back());
    EXPECT_LE(seam, 6.0 * mean) << name;
  }
}

// A recording of the rate: silence with the sounds added at their offsets.
SoundMatch::Audio Recording(double seconds, const std::vector<std::pair<const SoundMatch::Audio*, double>>& sounds) {
  // Sounds are added sample for sample without resampling, so they must be at 44100 Hz themselves.
  // The list holds pointers, so the sounds must outlive the call.
  SoundMatch::Audio recording;
  recording.rate = 44100;
  recording.channels = 1;
  recording.mono.assign(static_cast<size_t>(seconds * recording.rate), 0.0f);
  for (const auto& sound : sounds) {
    // An offset of 1.5 s becomes sample 66150. What runs past the end of the recording is dropped,
    // which is how a chime cut off by the end is made.
    const size_t at = static_cast<size_t>(sound.second * recording.rate);
    for (size_t i = 0; i < sound.first->mono.size() && at + i < recording.mono.size(); ++i)
      recording.mono[at + i] += sound.first->mono[i];
  }
  return recording;
}

TEST(TownSoundFiles, MatchedFilterTellsTheClockSoundsApart) {
  std::vector<SoundMatch::Audio> sounds;
  for (const char* name : kClockSounds) sounds.push_back(Resource(name));
  for (size_t heard = 0; heard < sounds.size(); ++heard) {
    // Even a sound of 24 s, the greatest length allowed above, ends at 25.5 s and so is heard
    // whole.
    const SoundMatch::Audio recording = Recording(30.0, {{&sounds[heard], 1.5}});
    for (size_t sought = 0; sought < sounds.size(); ++sought) {
      // Each of the 25 pairs is tried. A sound must be found once in its own recording, within 10
      // ms of its offset, and in none of the other four.
      const std::vector<SoundMatch::Match> matches = SoundMatch::Find(recording, sounds[sought], 0.5);
      if (sought == heard) {
        ASSERT_EQ(matches.size(), 1u) << kClockSounds[sought];
        EXPECT_NEAR(matches[0].seconds, 1.5, 0.01) << kClockSounds[sought];
        EXPECT_GT(matches[0].score, 0.95) << kClockSounds[sought];
      } else {
        EXPECT_TRUE(matches.empty()) << kClockSounds[sought] << " found in " << kClockSounds[heard];
      }
    }
  }
}

TEST(TownSoundFiles, ChimeIsFoundOverTheTownsLoops) {
  const SoundMatch::Audio chime = Resource("third_quarter_f.ogg");
  const SoundMatch::Audio wind = Resource("ambient_short_01_mono.ogg");
  const SoundMatch::Audio water = Resource("Waterfall_short_01.ogg");
  // At no more than 18 s the first chime ends by 25.25 s and the second by 58 s, so they neither
  // overlap nor get cut.
  SoundMatch::Audio recording = Recording(60.0, {{&chime, 7.25}, {&chime, 40.0}});
  // The loops under it, each at half the chime's level.
  for (size_t i = 0; i < recording.mono.size(); ++i) {
    // The wind has 48000 samples a second, so the index is scaled: recording sample 44100 reads
    // wind sample 48000, wrapped at the loop's end. Without it the wind would play too slowly. The
    // waterfall has the recording's rate and needs only the wrap.
    const size_t w = static_cast<size_t>(static_cast<double>(i) * wind.rate / recording.rate) % wind.mono.size();
    recording.mono[i] += 0.5f * wind.mono[w] + 0.5f * water.mono[i % water.mono.size()];
  }
  const std::vector<SoundMatch::Match> matches = SoundMatch::Find(recording, chime, 0.5);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_NEAR(matches[0].seconds, 7.25, 0.01);
  EXPECT_NEAR(matches[1].seconds, 40.0, 0.01);
  EXPECT_TRUE(SoundMatch::Find(recording, Resource("hour_f.ogg"), 0.5).empty());

  // Cut off by the end of the recording: found with 5 s of it heard, not
  // with 3 s.
  SoundMatch::Audio cut = recording;
  cut.mono.resize(static_cast<size_t>(45.0 * cut.rate));
  const std::vector<SoundMatch::Match> partial = SoundMatch::Find(cut, chime, 0.5);
  ASSERT_EQ(partial.size(), 2u);
  EXPECT_NEAR(partial[1].seconds, 40.0, 0.01);
  // Shortens the same copy further, leaving 3 s of the second chime. The one match left is the
  // chime at 7.25 s.
  cut.mono.resize(static_cast<size_t>(43.0 * cut.rate));
  EXPECT_EQ(SoundMatch::Find(cut, chime, 0.5).size(), 1u);
  // A recording of 20 s holds the first 5 s of the chime, and that fragment must not pass for
  // another clock sound.
  for (const char* other : {"first_quarter.ogg", "second_quarter_f.ogg", "hour_f.ogg", "timebell_v2_f.ogg"})
    EXPECT_TRUE(SoundMatch::Find(Recording(20.0, {{&chime, 15.0}}), Resource(other), 0.5).empty()) << other;
}

TEST(TownSoundFiles, DecodersRefuseWhatTheyCannotRead) {
  SoundMatch::Audio audio;
  // No bytes at all, then a RIFF header without chunks, then an Ogg signature followed by too
  // little to be a page.
  EXPECT_FALSE(SoundMatch::Decode({}, audio));
  EXPECT_FALSE(SoundMatch::Decode({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, audio));
  EXPECT_FALSE(SoundMatch::Decode({'O', 'g', 'g', 'S', 1, 2, 3}, audio));
  // A data chunk that claims more than there is is read as far as it goes.
  std::vector<unsigned char> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                    1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0,
                                    'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x40};
  ASSERT_TRUE(SoundMatch::Decode(wav, audio));
  ASSERT_EQ(audio.mono.size(), 1u);
  EXPECT_FLOAT_EQ(audio.mono[0], 0.5f);

  // Rates a sound buffer cannot play are refused: matching a 1 Hz sound
  // against a 44100 Hz recording would resample it 44100-fold.
  const struct {
    // The accepted range is 100 to 200000 with both ends included, so each end is tried together
    // with its neighbour outside.
    uint32_t rate;
    bool read;
  } rates[] = {{0, false}, {1, false}, {99, false}, {100, true}, {200000, true}, {200001, false}, {0xFFFFFFFF, false}};
  for (const auto& c : rates) {
    // Writes the rate into the header's sample rate field, lowest byte first: 200000 is 0x30D40
    // and becomes 40 0D 03 00. The rest of the header stays as it was.
    for (int i = 0; i < 4; ++i) wav[24 + i] = static_cast<unsigned char>(c.rate >> (8 * i));
    EXPECT_EQ(SoundMatch::Decode(wav, audio), c.read) << c.rate;
  }
}

}  // namespace
