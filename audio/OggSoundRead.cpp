// The Ogg Vorbis reader: libvorbisfile over the resource's memory or a file.
#include "SoundRead.h"

#include <Log.h>

#include <cstring>

// Decodes Ogg Vorbis into 16-bit PCM from a module resource or, when no resource matches, from a
// disk file. Open picks the source, hands it to libvorbisfile and derives the wave format and
// decoded size; Read, Reset and Remaining then work on that open decoder. For a resource, static
// callbacks let the library treat the memory block as a file. m_bOpen records whether the decoder
// was set up, and Close uses it to release either source the right way.
COggSoundRead::COggSoundRead()
    : m_Callbacks{ReadCallback, SeekCallback, CloseCallback, TellCallback},
      m_Source{nullptr, 0, 0},
      m_dwTotalSize(0),
      m_wfx{},
      m_hResource(nullptr),
      m_pFile(nullptr),
      m_bOpen(false) {
  std::memset(&m_VorbisFile, 0, sizeof(m_VorbisFile));
}

COggSoundRead::~COggSoundRead() { Close(); }

size_t COggSoundRead::ReadCallback(void* destination, size_t size, size_t count, void* source) {
  auto* s = static_cast<MemorySource*>(source);
  size_t n = size * count;
  const size_t left = s->size - s->position;
  // Clamp to what is left: with 10 bytes, position 6 and a request for 8, 4 are copied. At the end
  // this gives 0, which the library takes as end of file.
  if (n > left) n = left;
  std::memcpy(destination, s->data + s->position, n);
  s->position += static_cast<DWORD>(n);
  return n;
}

// Returns the new position where fseek would return 0; the library looks for -1 as the failure.
// Its zero-offset SEEK_CUR probe, which decides whether the source is seekable, therefore succeeds
// and moves nothing.
int COggSoundRead::SeekCallback(void* source, ogg_int64_t offset, int origin) {
  auto* s = static_cast<MemorySource*>(source);
  if (origin == SEEK_SET) {
    if (offset < 0 || offset > s->size) return -1;
    s->position = static_cast<DWORD>(offset);
  } else if (origin == SEEK_END) {
    s->position = s->size;
  }
  return static_cast<int>(s->position);
}

// The memory belongs to the resource, which Close releases after the decoder is cleared.
int COggSoundRead::CloseCallback(void*) { return 0; }

long COggSoundRead::TellCallback(void* source) { return static_cast<long>(static_cast<MemorySource*>(source)->position); }

HRESULT COggSoundRead::Open(UINT resourceId, const char* name) {
  Close();
  HRSRC resource = FindResourceA(nullptr, resourceId ? MAKEINTRESOURCEA(resourceId) : name, RT_RCDATA);
  if (resource) {
    m_hResource = LoadResource(nullptr, resource);
    const BYTE* data = m_hResource ? static_cast<const BYTE*>(LockResource(m_hResource)) : nullptr;
    if (!data) {
      LogPrintf(MainLog, "  CCOggSoundRead::LockResource error: returned NULL\n");
      return E_FAIL;
    }
    m_Source = {data, SizeofResource(nullptr, resource), 0};
    const int result = ov_open_callbacks(&m_Source, &m_VorbisFile, nullptr, 0, m_Callbacks);
    if (result < 0) {
      LogPrintf(MainLog, "  CCOggSoundRead::Open error: ov_open_callbacks returned %i\n", result);
      return E_FAIL;
    }
  } else {
    if (!name || !*name || !(m_pFile = fopen(name, "rb"))) {
      LogPrintf(MainLog, "  CCOggSoundRead::Open error: fopen call failed\n");
      return E_FAIL;
    }
    const int result = ov_open(m_pFile, &m_VorbisFile, nullptr, 0);
    if (result < 0) {
      LogPrintf(MainLog, "  CCOggSoundRead::Open error: ov_open returned %i\n", result);
      return E_FAIL;
    }
  }
  // Set once the library has accepted the source. After a failed open it stays false, so Close
  // skips ov_clear and closes the file itself.
  m_bOpen = true;
  vorbis_info* info = ov_info(&m_VorbisFile, -1);
  m_wfx.wFormatTag = WAVE_FORMAT_PCM;
  m_wfx.nChannels = static_cast<WORD>(info->channels);
  m_wfx.nSamplesPerSec = static_cast<DWORD>(info->rate);
  m_wfx.wBitsPerSample = 16;
  // Two bytes per sample: 44100 Hz stereo gives a block of 4 bytes and 176400 bytes per second,
  // and 10 seconds make a total size of 1764000.
  m_wfx.nBlockAlign = static_cast<WORD>(m_wfx.nChannels * 2);
  m_wfx.nAvgBytesPerSec = m_wfx.nSamplesPerSec * m_wfx.nBlockAlign;
  m_wfx.cbSize = 0;
  m_dwTotalSize = static_cast<DWORD>(ov_pcm_total(&m_VorbisFile, -1) * m_wfx.nBlockAlign);
  return S_OK;
}

HRESULT COggSoundRead::Reset() {
  m_Source.position = 0;
  if (m_pFile) fseek(m_pFile, 0, SEEK_SET);
  if (!m_bOpen || ov_raw_seek(&m_VorbisFile, 0) != 0) return E_FAIL;
  return S_OK;
}

HRESULT COggSoundRead::Read(UINT size, BYTE* destination, UINT* bytesRead) {
  *bytesRead = 0;
  if (!m_bOpen) return E_FAIL;
  // ov_read may return less than asked, so repeat until the buffer is full. The end of the stream
  // gives S_OK with a short count; an error keeps the count decoded so far.
  while (*bytesRead < size) {
    int section = 0;
    UINT want = size - *bytesRead;
    if (want > 4096) want = 4096;
    const long got = ov_read(&m_VorbisFile, reinterpret_cast<char*>(destination + *bytesRead), static_cast<int>(want),
                             0, 2, 1, &section);
    if (got == 0) break;
    if (got < 0) {
      LogPrintf(MainLog, "  COggSoundRead::Read error: error in the stream\n");
      return E_FAIL;
    }
    *bytesRead += static_cast<UINT>(got);
  }
  return S_OK;
}

HRESULT COggSoundRead::Close() {
  if (m_hResource) {
    // The decoder reads from the resource memory, so it is cleared before that memory is released.
    if (m_bOpen) ov_clear(&m_VorbisFile);
    FreeResource(m_hResource);
    m_hResource = nullptr;
  } else if (m_pFile) {
    // ov_clear closes the file ov_open took over.
    if (m_bOpen) ov_clear(&m_VorbisFile);
    else fclose(m_pFile);
    m_pFile = nullptr;
  }
  m_bOpen = false;
  return S_OK;
}

void COggSoundRead::GetFormat(WAVEFORMATEX* format) { std::memcpy(format, &m_wfx, sizeof(WAVEFORMATEX)); }

// Zero means either the end of the stream or that no stream is open.
DWORD COggSoundRead::Remaining() {
  if (!m_bOpen) return 0;
  return static_cast<DWORD>(ov_pcm_total(&m_VorbisFile, -1) - ov_pcm_tell(&m_VorbisFile));
}
