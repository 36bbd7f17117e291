// Sound readers: Ogg Vorbis resources and files, RIFF WAVE through mmio.
#include "AudioTestSupport.h"

#include <SoundRead.h>
#include <platform/paths.h>
#include <platform/resources.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <TestSupport.h>

#include <memory>

using AudioTest::LogText;
using testing::HasSubstr;

namespace {

// Reads the whole sound in 100000-byte steps, as a sound object does.
std::vector<BYTE> ReadAll(CSoundRead& reader, std::vector<UINT>* steps = nullptr) {
  // Stops at an empty or a short read. A sound of exactly 200000 bytes would take a third, empty
  // read, which is not added to steps.
  std::vector<BYTE> all;
  std::vector<BYTE> chunk(100000);
  for (;;) {
    UINT got = 0;
    EXPECT_EQ(reader.Read(100000, chunk.data(), &got), S_OK);
    if (got == 0) break;
    if (steps) steps->push_back(got);
    all.insert(all.end(), chunk.begin(), chunk.begin() + got);
    if (got < 100000) break;
  }
  return all;
}

// A fixture and the format its decoder must report.
struct OggCase {
  const char* name;
  WORD channels;
  DWORD rate;
};

class SoundReaderOgg : public testing::TestWithParam<OggCase> {};

// Checks format, size and read steps against the decoder's own totals, then rewinds and expects
// identical bytes.
TEST_P(SoundReaderOgg, DecodesTheWholeStreamAgainAfterReset) {
  const OggCase& c = GetParam();
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, c.name), S_OK);
  WAVEFORMATEX format;
  reader.GetFormat(&format);
  EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(format.nChannels, c.channels);
  EXPECT_EQ(format.nSamplesPerSec, c.rate);
  EXPECT_EQ(format.wBitsPerSample, 16);
  // One frame holds a 16-bit sample for each channel: 2 bytes in mono, 4 in stereo.
  EXPECT_EQ(format.nBlockAlign, c.channels * 2);
  EXPECT_EQ(format.nAvgBytesPerSec, c.rate * c.channels * 2);
  EXPECT_EQ(format.cbSize, 0);

  // ov_pcm_total with -1 counts the frames of the whole stream; times the block size this gives
  // bytes.
  const DWORD total = static_cast<DWORD>(ov_pcm_total(reader.GetDecoder(), -1)) * format.nBlockAlign;
  EXPECT_EQ(reader.GetSize(), total);
  // Remaining counts frames while GetSize counts bytes, so the two differ even in mono.
  EXPECT_EQ(reader.Remaining(), total / format.nBlockAlign);

  std::vector<UINT> steps;
  std::vector<BYTE> first = ReadAll(reader, &steps);
  ASSERT_EQ(first.size(), total);
  ASSERT_FALSE(steps.empty());
  // The decoder itself returns small pieces, so Read has to go on until the request is full. Only
  // the last step may be short, as ReadAll takes a short read for the end.
  for (size_t i = 0; i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i], 100000u);
  EXPECT_LT(steps.back(), 100000u);
  EXPECT_EQ(reader.Remaining(), 0u);
  // Starts at 1, so the 0 below must have been written by Read. Reading past the end is a success
  // with no bytes.
  UINT got = 1;
  BYTE byte;
  EXPECT_EQ(reader.Read(1, &byte, &got), S_OK);
  EXPECT_EQ(got, 0u);

  ASSERT_EQ(reader.Reset(), S_OK);
  EXPECT_EQ(reader.Remaining(), total / format.nBlockAlign);
  EXPECT_EQ(ReadAll(reader), first);
  EXPECT_EQ(reader.Close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SoundReaderOgg,
                         testing::Values(OggCase{"mono44100.ogg", 1, 44100}, OggCase{"Stereo44100.OGG", 2, 44100},
                                         OggCase{"mono22050.ogg", 1, 22050}, OggCase{"mono48000.ogg", 1, 48000},
                                         OggCase{"music01.ogg", 2, 44100}),
                         [](const testing::TestParamInfo<OggCase>& info) {
                           // gtest allows only letters, digits and underscores in a test name, so
                           // the extension is cut off: Stereo44100.OGG becomes Stereo44100. The
                           // shortened names must stay unique.
                           std::string name = info.param.name;
                           return name.substr(0, name.find('.'));
                         });

TEST(SoundReaderOggSources, RemainingReachesZeroOnlyWithTheLastSample) {
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, "mono22050.ogg"), S_OK);
  const DWORD total = reader.GetSize();
  std::vector<BYTE> buffer(total);
  UINT got = 0;
  // Leaves 2 bytes, exactly one mono frame, so Remaining must say 1 and not yet 0.
  ASSERT_EQ(reader.Read(total - 2, buffer.data(), &got), S_OK);
  EXPECT_EQ(got, total - 2);
  EXPECT_EQ(reader.Remaining(), 1u);
  // Asks for 100 bytes with 2 left: the read succeeds and reports the 2.
  ASSERT_EQ(reader.Read(100, buffer.data(), &got), S_OK);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(SoundReaderOggSources, AFileDecodesLikeTheResource) {
  std::string bytes;
  // The table ends at the entry whose begin is null. Its names are upper case, while Open below
  // finds the same entry by a lower-case name.
  for (const PlatformResourceEntry* e = calvorda_resource_table; e->begin; ++e)
    if (e->name && std::string(e->name) == "SHORT.OGG") bytes.assign(e->begin, e->end);
  ASSERT_FALSE(bytes.empty());
  const std::string folder = TestSupport::MakeScratchFolder("ogg");
  TestSupport::WriteFile(folder + "/piece.ogg", bytes);

  COggSoundRead fromResource, fromFile;
  ASSERT_EQ(fromResource.Open(0, "short.ogg"), S_OK);
  // Open takes a Windows-style path, so the scratch path is converted first.
  ASSERT_EQ(fromFile.Open(0, Platform::WindowsPath(folder + "/piece.ogg").c_str()), S_OK);
  EXPECT_EQ(fromFile.GetSize(), fromResource.GetSize());
  EXPECT_EQ(ReadAll(fromFile), ReadAll(fromResource));
  // Rewinding has to work on a disk file as well as on a resource in memory.
  ASSERT_EQ(fromFile.Reset(), S_OK);
  EXPECT_EQ(ReadAll(fromFile).size(), fromFile.GetSize());
}

// A name that matches no resource is tried as a file, so both names end in the fopen message.
TEST(SoundReaderOggSources, MissingOrEmptyNamesLogTheFopenFailure) {
  for (const char* name : {"nothing.ogg", ""}) {
    AudioTest::ClearLog();
    COggSoundRead reader;
    EXPECT_EQ(reader.Open(0, name), E_FAIL);
    EXPECT_THAT(LogText(), HasSubstr("  CCOggSoundRead::Open error: fopen call failed\n"));
  }
}

TEST(SoundReaderOggSources, ADataResourceThatIsNoOggFailsInTheDecoder) {
  // The name is found as a resource, so the failure has to come from the decoder and not from the
  // lookup.
  AudioTest::SetExtraResources({{"NOTOGG.OGG", std::string(200, 'x')}});
  AudioTest::ClearLog();
  COggSoundRead reader;
  EXPECT_EQ(reader.Open(0, "notogg.ogg"), E_FAIL);
  // Vorbis error codes are negative, so the minus sign is matched and the exact code left open.
  EXPECT_THAT(LogText(), HasSubstr("  CCOggSoundRead::Open error: ov_open_callbacks returned -"));
  // There is no fixture to clean up here. The checks above are EXPECT, so this line runs even when
  // they fail.
  AudioTest::SetExtraResources({});
}

// ---------------------------------------------------------------- Wave

class SoundReaderWave : public testing::Test {
 protected:
  // Clears the extra resources after each test, so no wave can be found by a later one.
  void TearDown() override { AudioTest::SetExtraResources({}); }
};

// GetSize of the wave reader gives the bytes still unread and shrinks with each Read. Here 22050
// bytes go down to 21050, then to 0, and Reset brings back the full size.
TEST_F(SoundReaderWave, ReadsPcmAcrossCallsAndPastTheEnd) {
  std::vector<int16_t> samples = AudioTest::Sine(22050, 1000.0, 0.5, 0.5);
  AudioTest::SetExtraResources({{"TONE.WAV", AudioTest::PcmWave(1, 22050, samples)}});
  CWaveSoundRead reader;
  ASSERT_EQ(reader.Open(0, "tone.wav"), S_OK);
  const DWORD size = static_cast<DWORD>(samples.size() * 2);
  EXPECT_EQ(reader.GetSize(), size);
  // Remaining is 0 even before the first read, so for waves it says nothing about the data left;
  // GetSize does.
  EXPECT_EQ(reader.Remaining(), 0u);
  WAVEFORMATEX format;
  reader.GetFormat(&format);
  EXPECT_EQ(format.nSamplesPerSec, 22050u);
  EXPECT_EQ(format.cbSize, 0);

  std::vector<int16_t> read(samples.size());
  UINT got = 0;
  ASSERT_EQ(reader.Read(1000, reinterpret_cast<BYTE*>(read.data()), &got), S_OK);
  EXPECT_EQ(got, 1000u);
  EXPECT_EQ(reader.GetSize(), size - 1000);
  // Asks for the full size with 1000 bytes already taken. The read is cut to what is left, so it
  // stays inside the vector.
  ASSERT_EQ(reader.Read(size, reinterpret_cast<BYTE*>(read.data()) + 1000, &got), S_OK);
  EXPECT_EQ(got, size - 1000);
  EXPECT_EQ(read, samples);
  EXPECT_EQ(reader.GetSize(), 0u);
  ASSERT_EQ(reader.Read(100, reinterpret_cast<BYTE*>(read.data()), &got), S_OK);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(reader.GetSize(), 0u);
  ASSERT_EQ(reader.Reset(), S_OK);
  EXPECT_EQ(reader.GetSize(), size);
}

TEST_F(SoundReaderWave, ADiskFileIsReadThroughTheMovingBuffer) {
  // Longer than the 8192-byte I/O buffer, with a chunk before the data.
  std::vector<int16_t> samples = AudioTest::Sine(44100, 300.0, 0.8, 0.3);
  std::string data(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  // The LIST chunk has an odd length of 3 and stands between format and data, so the reader must
  // search for the data chunk instead of expecting it right after the format.
  const std::string wave = AudioTest::Riff(
      "WAVE", {AudioTest::Chunk("fmt ", AudioTest::PcmFormat(1, 1, 44100, 16)), AudioTest::Chunk("LIST", "abc"),
               AudioTest::Chunk("data", data)});
  const std::string folder = TestSupport::MakeScratchFolder("wave");
  TestSupport::WriteFile(folder + "/Tone.wav", wave);
  CWaveSoundRead reader;
  ASSERT_EQ(reader.Open(0, Platform::WindowsPath(folder + "/Tone.wav").c_str()), S_OK);
  std::vector<int16_t> read(samples.size());
  UINT got = 0;
  // A single read of 26460 bytes, so the I/O buffer has to be refilled several times within one
  // call.
  ASSERT_EQ(reader.Read(static_cast<UINT>(data.size()), reinterpret_cast<BYTE*>(read.data()), &got), S_OK);
  EXPECT_EQ(got, data.size());
  EXPECT_EQ(read, samples);
}

// Each case breaks at a different stage of opening: the RIFF header, the format chunk or the data
// chunk. The message shows which stage refused it, as Open returns E_FAIL for all of them.
TEST_F(SoundReaderWave, MalformedFilesFailWithTheirMessages) {
  const std::string pcm = AudioTest::PcmFormat(1, 1, 22050, 16);
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"form type", AudioTest::Riff("AVI ", {AudioTest::Chunk("fmt ", pcm)}), "  ReadMMIO error: not RIFF/WAVE format\n"},
      {"short fmt", AudioTest::Riff("WAVE", {AudioTest::Chunk("fmt ", pcm.substr(0, 14))}),
       "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n"},
      {"no fmt", AudioTest::Riff("WAVE", {AudioTest::Chunk("data", "abcd")}),
       "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned 109\n"},
      {"not RIFF", std::string("JUNK") + std::string(8, '\0'), "  ReadMMIO error: not RIFF/WAVE format\n"},
      {"no data", AudioTest::Riff("WAVE", {AudioTest::Chunk("fmt ", pcm)}),
       "  WaveStartDataRead error: mmioDescend returned 109\n"},
      {"empty", std::string(), "  ReadMMIO error: mmioDescend returned 109\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioTest::SetExtraResources({{"BAD.WAV", c.bytes}});
    // Two cases share a message, so the log is emptied to keep an earlier one from satisfying a
    // later check.
    AudioTest::ClearLog();
    CWaveSoundRead reader;
    EXPECT_EQ(reader.Open(0, "bad.wav"), E_FAIL);
    EXPECT_THAT(LogText(), HasSubstr(c.message));
  }
}

TEST_F(SoundReaderWave, MissingNameLogsTheMmioFailure) {
  AudioTest::ClearLog();
  CWaveSoundRead reader;
  EXPECT_EQ(reader.Open(0, "missing.wav"), E_FAIL);
  EXPECT_THAT(LogText(), HasSubstr("  WaveOpenFile error: mmioOpen returned NULL\n"));
  WAVEFORMATEX format;
  // Filled with 0x55 first, so a channel count of 0 proves that GetFormat writes the structure
  // even when Open failed.
  std::memset(&format, 0x55, sizeof(format));
  reader.GetFormat(&format);
  EXPECT_EQ(format.nChannels, 0);
}

TEST_F(SoundReaderWave, NonPcmFormatKeepsItsExtraBytesButCopiesEighteen) {
  // The length is given because the text contains a zero byte. The literal is split because A to D
  // are hex digits and would otherwise join the \x00 escape.
  const std::string extra("\x04\x00" "ABCD", 6);  // extra size 4, then the bytes
  const std::string fmt = AudioTest::PcmFormat(2, 1, 22050, 4) + extra;
  AudioTest::SetExtraResources(
      {{"ADPCM.WAV", AudioTest::Riff("WAVE", {AudioTest::Chunk("fmt ", fmt), AudioTest::Chunk("data", "xyzw")})}});
  CWaveSoundRead reader;
  ASSERT_EQ(reader.Open(0, "adpcm.wav"), S_OK);
  const WAVEFORMATEX* full = reader.GetFullFormat();
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->wFormatTag, 2);
  EXPECT_EQ(full->cbSize, 4);
  // The extra bytes lie directly behind the 18-byte structure, in the same block.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(full + 1), 4), "ABCD");
  BYTE out[24];
  std::memset(out, 0xEE, sizeof(out));
  reader.GetFormat(reinterpret_cast<WAVEFORMATEX*>(out));
  // Byte 16 is the low byte of cbSize, so the copy still reports 4 extra bytes. Byte 18 is the
  // first one past the structure and must keep its 0xEE, so a caller needs room for a plain
  // WAVEFORMATEX only.
  EXPECT_EQ(out[16], 4);
  EXPECT_EQ(out[18], 0xEE);
  EXPECT_EQ(reader.GetSize(), 4u);
}

TEST_F(SoundReaderWave, TruncatedExtraBytesFailAndFreeTheFormat) {
  // Announces 8 extra bytes but holds only 2, so the read of the extra bytes comes up short.
  const std::string fmt = AudioTest::PcmFormat(2, 1, 22050, 4) + std::string("\x08\x00" "AB", 4);
  AudioTest::SetExtraResources({{"CUT.WAV", AudioTest::Riff("WAVE", {AudioTest::Chunk("fmt ", fmt)})}});
  AudioTest::ClearLog();
  CWaveSoundRead reader;
  EXPECT_EQ(reader.Open(0, "cut.wav"), E_FAIL);
  EXPECT_THAT(LogText(), HasSubstr("  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n"));
  // After the failure no half-filled format may stay reachable.
  EXPECT_EQ(reader.GetFullFormat(), nullptr);
}

}  // namespace
