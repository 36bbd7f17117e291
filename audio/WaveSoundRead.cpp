// The wave reader: RIFF WAVE through the mmio functions.
#include "SoundRead.h"

#include <Log.h>

#include <cstring>

// Reads wave sound from a module resource or a disk file through one mmio handle. Opening parses
// the header into m_pwfx and m_ckInRiff, then Reset descends into the data chunk, whose unread
// byte count is kept in m_ckIn.cksize. Reads take bytes from that count, and a further Reset
// rewinds to the first sample. Reset and Read use m_hmmioIn unchecked, so a successful Open has to
// come first.
CWaveSoundRead::CWaveSoundRead() : m_pwfx(nullptr), m_hmmioIn(nullptr), m_ckIn{}, m_ckInRiff{} {}

// Close leaves the format block alone, so it is freed here, as the BYTE array it was allocated as.
CWaveSoundRead::~CWaveSoundRead() {
  Close();
  delete[] reinterpret_cast<BYTE*>(m_pwfx);
}

HRESULT CWaveSoundRead::Open(UINT resourceId, const char* name) { return WaveOpenFile(resourceId, name); }

// A nonzero resourceId selects the resource by number; with zero, name is tried first as a
// resource name and then as a file path. When the header cannot be read, the handle is closed
// again before the error is returned.
HRESULT CWaveSoundRead::WaveOpenFile(UINT resourceId, const char* name) {
  // ReadMMIO sets m_pwfx to null without freeing it, so the format of an earlier sound has to be
  // released here.
  delete[] reinterpret_cast<BYTE*>(m_pwfx);
  m_pwfx = nullptr;
  Close();

  HRSRC resource = FindResourceA(nullptr, resourceId ? MAKEINTRESOURCEA(resourceId) : name, RT_RCDATA);
  HMMIO hmmio = nullptr;
  if (resource) {
    HGLOBAL data = LoadResource(nullptr, resource);
    MMIOINFO info{};
    // FOURCC_MEM makes mmio read straight from the locked resource bytes, with no copy made here.
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = static_cast<HPSTR>(LockResource(data));
    info.cchBuffer = static_cast<LONG>(SizeofResource(nullptr, resource));
    if (info.pchBuffer) hmmio = mmioOpenA(nullptr, &info, MMIO_READWRITE);
  } else {
    // The buffer requested by MMIO_ALLOCBUF is the one WaveReadFile walks through with pchNext and
    // pchEndRead.
    hmmio = mmioOpenA(const_cast<LPSTR>(name), nullptr, MMIO_ALLOCBUF | MMIO_READ);
  }
  if (!hmmio) {
    LogPrintf(MainLog, "  WaveOpenFile error: mmioOpen returned NULL\n");
    return E_FAIL;
  }
  m_hmmioIn = hmmio;
  HRESULT hr = ReadMMIO();
  if (FAILED(hr)) {
    mmioClose(m_hmmioIn, 0);
    m_hmmioIn = nullptr;
    return hr;
  }
  return Reset();
}

// Every failure return leaves m_pwfx null, so GetFormat then reports zeros.
HRESULT CWaveSoundRead::ReadMMIO() {
  MMCKINFO ckIn{};
  PCMWAVEFORMAT pcmWaveFormat{};
  m_pwfx = nullptr;

  UINT result = mmioDescend(m_hmmioIn, &m_ckInRiff, nullptr, 0);
  if (result != 0) {
    LogPrintf(MainLog, "  ReadMMIO error: mmioDescend returned %x\n", result);
    return E_FAIL;
  }
  if (m_ckInRiff.ckid != FOURCC_RIFF || m_ckInRiff.fccType != mmioFOURCC('W', 'A', 'V', 'E')) {
    LogPrintf(MainLog, "  ReadMMIO error: not RIFF/WAVE format\n");
    return E_FAIL;
  }
  ckIn.ckid = mmioFOURCC('f', 'm', 't', ' ');
  result = mmioDescend(m_hmmioIn, &ckIn, &m_ckInRiff, MMIO_FINDCHUNK);
  if (result != 0) {
    LogPrintf(MainLog, "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x\n", result);
    return E_FAIL;
  }
  if (ckIn.cksize < sizeof(PCMWAVEFORMAT)) {
    LogPrintf(MainLog, "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }
  if (mmioRead(m_hmmioIn, reinterpret_cast<HPSTR>(&pcmWaveFormat), sizeof(pcmWaveFormat)) !=
      static_cast<LONG>(sizeof(pcmWaveFormat))) {
    LogPrintf(MainLog, "  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }
  if (pcmWaveFormat.wf.wFormatTag == WAVE_FORMAT_PCM) {
    // The file supplies the 16 bytes of PCMWAVEFORMAT; WAVEFORMATEX has two more, the cbSize
    // field, which is set to 0 for PCM.
    m_pwfx = reinterpret_cast<WAVEFORMATEX*>(new BYTE[sizeof(WAVEFORMATEX)]);
    std::memcpy(m_pwfx, &pcmWaveFormat, sizeof(pcmWaveFormat));
    m_pwfx->cbSize = 0;
  } else {
    WORD cbExtraBytes = 0;
    if (mmioRead(m_hmmioIn, reinterpret_cast<HPSTR>(&cbExtraBytes), sizeof(WORD)) != static_cast<LONG>(sizeof(WORD))) {
      LogPrintf(MainLog, "  ReadMMIO error: mmioRead returned != size of WORD\n");
      return E_FAIL;
    }
    // The extra format bytes sit directly behind the structure in one block: 32 extra bytes make
    // 18 + 32 = 50.
    m_pwfx = reinterpret_cast<WAVEFORMATEX*>(new BYTE[sizeof(WAVEFORMATEX) + cbExtraBytes]);
    std::memcpy(m_pwfx, &pcmWaveFormat, sizeof(pcmWaveFormat));
    m_pwfx->cbSize = cbExtraBytes;
    if (mmioRead(m_hmmioIn, reinterpret_cast<HPSTR>(m_pwfx) + sizeof(WAVEFORMATEX), cbExtraBytes) != cbExtraBytes) {
      LogPrintf(MainLog, "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
      delete[] reinterpret_cast<BYTE*>(m_pwfx);
      m_pwfx = nullptr;
      return E_FAIL;
    }
  }
  result = mmioAscend(m_hmmioIn, &ckIn, 0);
  if (result != 0) {
    LogPrintf(MainLog, "  ReadMMIO error: mmioAscend returned %x\n", result);
    delete[] reinterpret_cast<BYTE*>(m_pwfx);
    m_pwfx = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CWaveSoundRead::Reset() { return WaveStartDataRead(); }

HRESULT CWaveSoundRead::WaveStartDataRead() {
  // The RIFF data offset points at the four-byte form type, so the first subchunk starts 4 bytes
  // later: 8 + 4 = 12 for a RIFF chunk at the start of the file. The seek is absolute, which lets
  // this rewind from any position.
  if (mmioSeek(m_hmmioIn, static_cast<LONG>(m_ckInRiff.dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1) {
    LogPrintf(MainLog, "  WaveStartDataRead error: mmioSeek returned -1\n");
    return E_FAIL;
  }
  m_ckIn.ckid = mmioFOURCC('d', 'a', 't', 'a');
  // The descend writes the full chunk size into m_ckIn.cksize again, undoing what WaveReadFile has
  // subtracted.
  const UINT result = mmioDescend(m_hmmioIn, &m_ckIn, &m_ckInRiff, MMIO_FINDCHUNK);
  if (result != 0) {
    LogPrintf(MainLog, "  WaveStartDataRead error: mmioDescend returned %x\n", result);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CWaveSoundRead::Read(UINT size, BYTE* destination, UINT* bytesRead) {
  return WaveReadFile(size, destination, bytesRead);
}

// The end of the data is no error: with 100 bytes left and 256 asked for, 100 are copied and S_OK
// is returned, and the next call gives 0 bytes. On failure *bytesRead stays 0, even if part of
// destination has been written.
HRESULT CWaveSoundRead::WaveReadFile(UINT size, BYTE* destination, UINT* bytesRead) {
  MMIOINFO mmioinfoIn;
  *bytesRead = 0;
  UINT result = mmioGetInfo(m_hmmioIn, &mmioinfoIn, 0);
  if (result != 0) {
    LogPrintf(MainLog, "  WaveReadFile error: mmioGetInfo returned %x\n", result);
    return E_FAIL;
  }
  UINT dataIn = size;
  if (dataIn > m_ckIn.cksize) dataIn = m_ckIn.cksize;
  m_ckIn.cksize -= dataIn;

  for (UINT i = 0; i < dataIn; ++i) {
    if (mmioinfoIn.pchNext == mmioinfoIn.pchEndRead) {
      result = mmioAdvance(m_hmmioIn, &mmioinfoIn, MMIO_READ);
      if (result != 0) {
        LogPrintf(MainLog, "  WaveReadFile error: mmioAdvance returned %x\n", result);
        return E_FAIL;
      }
      // An advance that succeeds but brings no bytes means the file ends before the size its data
      // chunk declares.
      if (mmioinfoIn.pchNext == mmioinfoIn.pchEndRead) {
        LogPrintf(MainLog, "  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n");
        return E_FAIL;
      }
    }
    destination[i] = static_cast<BYTE>(*mmioinfoIn.pchNext);
    ++mmioinfoIn.pchNext;
  }
  // The loop moved pchNext only in the local copy; without handing it back, the next read would
  // start from the old position.
  result = mmioSetInfo(m_hmmioIn, &mmioinfoIn, 0);
  if (result != 0) {
    LogPrintf(MainLog, "  WaveReadFile error: mmioSetInfo returned %x\n", result);
    return E_FAIL;
  }
  *bytesRead = dataIn;
  return S_OK;
}

HRESULT CWaveSoundRead::Close() {
  if (m_hmmioIn) {
    mmioClose(m_hmmioIn, 0);
    m_hmmioIn = nullptr;
  }
  return S_OK;
}

// Gives the bytes still unread, which equal the whole data size only just after Reset.
DWORD CWaveSoundRead::GetSize() { return m_ckIn.cksize; }

// Copies the fixed part only; for a format other than PCM, cbSize may be nonzero although the
// extra bytes do not follow.
void CWaveSoundRead::GetFormat(WAVEFORMATEX* format) {
  if (m_pwfx) std::memcpy(format, m_pwfx, sizeof(WAVEFORMATEX));
  else std::memset(format, 0, sizeof(WAVEFORMATEX));
}
