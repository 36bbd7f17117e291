// Decoding of whole WAV and Ogg Vorbis files.
#include "Decoders.h"

#include <vorbis/vorbisfile.h>

#include <cstring>

namespace Platform {
namespace Audio {

// Turns a whole sound file held in memory into one PCM block and its format. DecodeWave walks the
// RIFF chunks through mmio directly over the caller's bytes, taking the format first and then the
// data chunk behind it. DecodeVorbis hands vorbisfile a set of callbacks that share one
// MemorySource cursor, and appends the decoded pieces. The output counts only when the result is
// true, since a failed decode can leave it partly filled.
bool DecodeWave(std::vector<BYTE>& bytes, DecodedSound& sound) {
  MMIOINFO info{};
  info.fccIOProc = FOURCC_MEM;
  info.pchBuffer = reinterpret_cast<HPSTR>(bytes.data());
  info.cchBuffer = static_cast<LONG>(bytes.size());
  HMMIO mmio = mmioOpenA(nullptr, &info, MMIO_READ);
  if (!mmio) return false;
  bool ok = false;
  MMCKINFO riff{}, chunk{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  if (mmioDescend(mmio, &riff, nullptr, MMIO_FINDRIFF) == 0) {
    chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    PCMWAVEFORMAT pcm{};
    if (mmioDescend(mmio, &chunk, &riff, MMIO_FINDCHUNK) == 0 && chunk.cksize >= sizeof(pcm) &&
        mmioRead(mmio, reinterpret_cast<HPSTR>(&pcm), sizeof(pcm)) == sizeof(pcm) &&
        pcm.wf.wFormatTag == WAVE_FORMAT_PCM && mmioAscend(mmio, &chunk, 0) == 0) {
      std::memcpy(&sound.format, &pcm, sizeof(pcm));
      // The 16 bytes copied from PCMWAVEFORMAT end just before cbSize, so it is set separately.
      sound.format.cbSize = 0;
      chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
      if (mmioDescend(mmio, &chunk, &riff, MMIO_FINDCHUNK) == 0) {
        sound.pcm.resize(chunk.cksize);
        const LONG got = mmioRead(mmio, reinterpret_cast<HPSTR>(sound.pcm.data()), static_cast<LONG>(chunk.cksize));
        // Keeps only what was read: a chunk that claims 1000 bytes with 600 present yields 600.
        sound.pcm.resize(got > 0 ? static_cast<size_t>(got) : 0);
        ok = true;
      }
    }
  }
  mmioClose(mmio, 0);
  return ok;
}

namespace {

struct MemorySource {
  const std::vector<BYTE>* bytes;
  size_t position;
};

size_t ReadMemory(void* destination, size_t size, size_t count, void* source) {
  auto* s = static_cast<MemorySource*>(source);
  // The cursor never passes the end, so the subtraction cannot wrap; with 10 bytes left, a request
  // for 4096 copies 10.
  const size_t n = std::min(size * count, s->bytes->size() - s->position);
  std::memcpy(destination, s->bytes->data() + s->position, n);
  s->position += n;
  return size ? n / size : 0;
}

int SeekMemory(void* source, ogg_int64_t offset, int origin) {
  auto* s = static_cast<MemorySource*>(source);
  long long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<long long>(s->position)
                                                               : static_cast<long long>(s->bytes->size());
  const long long position = base + offset;
  // The end itself is a valid position, and a refused seek leaves the cursor where it was.
  if (position < 0 || position > static_cast<long long>(s->bytes->size())) return -1;
  s->position = static_cast<size_t>(position);
  return 0;
}

long TellMemory(void* source) { return static_cast<long>(static_cast<MemorySource*>(source)->position); }

}  // namespace

bool DecodeVorbis(const std::vector<BYTE>& bytes, DecodedSound& sound) {
  MemorySource source{&bytes, 0};
  // No close callback: the source lives on this stack frame and the bytes belong to the caller.
  ov_callbacks callbacks{ReadMemory, SeekMemory, nullptr, TellMemory};
  OggVorbis_File file;
  if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) < 0) return false;
  vorbis_info* info = ov_info(&file, -1);
  bool ok = info && (info->channels == 1 || info->channels == 2);
  if (ok) {
    const WORD channels = static_cast<WORD>(info->channels);
    // Two bytes a sample: 44100 Hz stereo gives a 4-byte frame and 176400 bytes a second.
    sound.format = {WAVE_FORMAT_PCM, channels, static_cast<DWORD>(info->rate),
                    static_cast<DWORD>(info->rate) * channels * 2, static_cast<WORD>(channels * 2), 16, 0};
    char chunk[4096];
    int section = 0;
    long got;
    while ((got = ov_read(&file, chunk, sizeof(chunk), 0, 2, 1, &section)) > 0)
      sound.pcm.insert(sound.pcm.end(), chunk, chunk + got);
    // Zero is the end of the stream; a negative code fails the whole decode, even after good data.
    ok = got == 0;
  }
  ov_clear(&file);
  return ok;
}

}  // namespace Audio
}  // namespace Platform
