// wav-find WAV SOUND [--threshold X]: finds where SOUND (an Ogg or WAV file,
// or the name of one of the renderer's sound resources) occurs in the WAV
// recording and prints one line per match: the start in seconds and the
// score.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SoundMatch.h"

namespace {

bool ReadWholeFile(const char* path, std::vector<unsigned char>& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

bool ReadResource(const char* name, std::vector<unsigned char>& bytes) {
  HRSRC resource = FindResourceA(nullptr, name, RT_RCDATA);
  if (!resource) return false;
  const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, resource)));
  if (!data) return false;
  bytes.assign(data, data + SizeofResource(nullptr, resource));
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: wav-find WAV SOUND [--threshold X]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return Usage();
  double threshold = 0.5;
  if (argc == 5) {
    if (std::strcmp(argv[3], "--threshold") != 0) return Usage();
    threshold = std::atof(argv[4]);
  }
  std::vector<unsigned char> bytes;
  SoundMatch::Audio recording, sound;
  if (!ReadWholeFile(argv[1], bytes) || !SoundMatch::DecodeWav(bytes, recording)) {
    std::fprintf(stderr, "wav-find: %s is no readable 16-bit PCM WAV file\n", argv[1]);
    return 1;
  }
  if (!(ReadWholeFile(argv[2], bytes) || ReadResource(argv[2], bytes)) || !SoundMatch::Decode(bytes, sound)) {
    std::fprintf(stderr, "wav-find: cannot decode %s\n", argv[2]);
    return 1;
  }
  for (const SoundMatch::Match& match : SoundMatch::Find(recording, sound, threshold))
    std::printf("%.3f %.3f\n", match.seconds, match.score);
  return 0;
}
