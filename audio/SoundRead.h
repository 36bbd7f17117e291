// Sound readers: a named sound (a data resource of the module, else a file)
// decoded into 16-bit little-endian PCM.
#pragma once

#include <windows.h>

#include <vorbis/vorbisfile.h>

class CSoundRead {
 public:
  virtual ~CSoundRead() = default;
  // A non-zero 16-bit resource id is looked up as an integer resource,
  // otherwise the name is used.
  virtual HRESULT Open(UINT resourceId, const char* name) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Read(UINT size, BYTE* destination, UINT* bytesRead) = 0;
  virtual HRESULT Close() = 0;
  virtual DWORD GetSize() = 0;
  // Copies 18 bytes: the PCMWAVEFORMAT and the extra-size word.
  virtual void GetFormat(WAVEFORMATEX* format) = 0;
  // Samples per channel still to decode.
  virtual DWORD Remaining() = 0;
};

// RIFF WAVE through mmio.
class CWaveSoundRead : public CSoundRead {
 public:
  CWaveSoundRead();
  ~CWaveSoundRead() override;
  HRESULT Open(UINT resourceId, const char* name) override;
  HRESULT Reset() override;
  HRESULT Read(UINT size, BYTE* destination, UINT* bytesRead) override;
  HRESULT Close() override;
  DWORD GetSize() override;
  void GetFormat(WAVEFORMATEX* format) override;
  DWORD Remaining() override { return 0; }

  // The format as read, with its extra bytes (null before an open).
  const WAVEFORMATEX* GetFullFormat() const { return m_pwfx; }

 private:
  HRESULT WaveOpenFile(UINT resourceId, const char* name);
  HRESULT ReadMMIO();
  HRESULT WaveStartDataRead();
  HRESULT WaveReadFile(UINT size, BYTE* destination, UINT* bytesRead);

  WAVEFORMATEX* m_pwfx;
  HMMIO m_hmmioIn;
  MMCKINFO m_ckIn;
  MMCKINFO m_ckInRiff;
};

// Ogg Vorbis through libvorbisfile, from the resource's memory or a file.
class COggSoundRead : public CSoundRead {
 public:
  COggSoundRead();
  ~COggSoundRead() override;
  HRESULT Open(UINT resourceId, const char* name) override;
  HRESULT Reset() override;
  HRESULT Read(UINT size, BYTE* destination, UINT* bytesRead) override;
  HRESULT Close() override;
  DWORD GetSize() override { return m_dwTotalSize; }
  void GetFormat(WAVEFORMATEX* format) override;
  DWORD Remaining() override;

  // The decoder, for the stream's position and length queries.
  OggVorbis_File* GetDecoder() { return &m_VorbisFile; }

 private:
  struct MemorySource {
    const BYTE* data;
    DWORD size;
    DWORD position;
  };
  static size_t ReadCallback(void* destination, size_t size, size_t count, void* source);
  static int SeekCallback(void* source, ogg_int64_t offset, int origin);
  static int CloseCallback(void* source);
  static long TellCallback(void* source);

  OggVorbis_File m_VorbisFile;
  ov_callbacks m_Callbacks;
  MemorySource m_Source;
  DWORD m_dwTotalSize;
  WAVEFORMATEX m_wfx;
  HGLOBAL m_hResource;
  FILE* m_pFile;
  bool m_bOpen;
};
