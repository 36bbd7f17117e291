// Finding a sound in a recording: decoding to mono and normalised
// cross-correlation.
#pragma once

#include <string>
#include <vector>

namespace SoundMatch {

struct Audio {
  double rate = 0.0;
  int channels = 0;
  std::vector<float> mono;  // channels averaged, -1 .. 1
};

// A 16-bit PCM RIFF WAVE image; false when it is none or its rate lies
// outside 100 to 200000 Hz (as for the Ogg image).
bool DecodeWav(const std::vector<unsigned char>& bytes, Audio& out);
// An Ogg Vorbis image; false when it is none.
bool DecodeOgg(const std::vector<unsigned char>& bytes, Audio& out);
// Either of the two, by the image's first bytes.
bool Decode(const std::vector<unsigned char>& bytes, Audio& out);

struct Match {
  double seconds;  // where the sound starts in the recording
  double score;    // normalised cross-correlation, up to 1
};

// Every place where the sound starts in the recording with a score of at
// least `threshold`: the highest peak first taken, then the next highest at
// least one sound length away from those taken, in time order. A sound cut
// off by the recording's end is scored on its part inside, when that part is
// the whole sound or at least 4 s of it.
std::vector<Match> Find(const Audio& recording, const Audio& sound, double threshold);

}  // namespace SoundMatch
