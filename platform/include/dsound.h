// DirectSound 8: a software mixer with 3D parameters (see platform/audio.h
// for where its output goes).
#pragma once

#include <platform/wintypes.h>
#include <mmreg.h>
#include <d3d9types.h>

// Lets a program play sound from buffers it fills itself, and place those sounds in 3D space
// around a listener. DirectSoundCreate8 gives the device object, SetCooperativeLevel comes next,
// and CreateSoundBuffer then makes buffers from a DSBUFFERDESC whose flags fix the controls they
// offer. Samples go in between Lock and Unlock, and Play starts the buffer. The 3D interfaces are
// reached by QueryInterface on buffers made with DSBCAPS_CTRL3D: a secondary buffer for a source,
// the primary one for the listener. A lost buffer must be restored and filled again before it can
// play.
typedef float D3DVALUE;
typedef const GUID* LPCGUID;

// Results
#define DS_OK S_OK
// A success code: its top bit is clear, so SUCCEEDED accepts it. DSERR_ALLOCATED (0x8878000A)
// differs from it in that bit alone.
#define DS_NO_VIRTUALIZATION ((HRESULT)0x0878000A)
#define DSERR_ALLOCATED ((HRESULT)0x8878000A)
#define DSERR_CONTROLUNAVAIL ((HRESULT)0x8878001E)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL ((HRESULT)0x88780032)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED ((HRESULT)0x88780046)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT ((HRESULT)0x88780064)
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER ((HRESULT)0x88780078)
#define DSERR_ALREADYINITIALIZED ((HRESULT)0x88780082)
#define DSERR_NOAGGREGATION ((HRESULT)0x80040110)
#define DSERR_BUFFERLOST ((HRESULT)0x88780096)
#define DSERR_OTHERAPPHASPRIO ((HRESULT)0x887800A0)
#define DSERR_UNINITIALIZED ((HRESULT)0x887800AA)
#define DSERR_NOINTERFACE E_NOINTERFACE

// Device capabilities
#define DSCAPS_PRIMARYMONO 0x00000001
#define DSCAPS_PRIMARYSTEREO 0x00000002
#define DSCAPS_PRIMARY8BIT 0x00000004
#define DSCAPS_PRIMARY16BIT 0x00000008
#define DSCAPS_CONTINUOUSRATE 0x00000010
#define DSCAPS_EMULDRIVER 0x00000020
#define DSCAPS_CERTIFIED 0x00000040
#define DSCAPS_SECONDARYMONO 0x00000100
#define DSCAPS_SECONDARYSTEREO 0x00000200
#define DSCAPS_SECONDARY8BIT 0x00000400
#define DSCAPS_SECONDARY16BIT 0x00000800

// Buffer capabilities
#define DSBCAPS_PRIMARYBUFFER 0x00000001
#define DSBCAPS_STATIC 0x00000002
#define DSBCAPS_LOCHARDWARE 0x00000004
#define DSBCAPS_LOCSOFTWARE 0x00000008
#define DSBCAPS_CTRL3D 0x00000010
// The DSBCAPS_CTRL flags are chosen at creation. Calling SetFrequency, SetPan or SetVolume on a
// buffer made without the matching flag gives DSERR_CONTROLUNAVAIL.
#define DSBCAPS_CTRLFREQUENCY 0x00000020
#define DSBCAPS_CTRLPAN 0x00000040
#define DSBCAPS_CTRLVOLUME 0x00000080
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100
#define DSBCAPS_CTRLFX 0x00000200
#define DSBCAPS_STICKYFOCUS 0x00004000
#define DSBCAPS_GLOBALFOCUS 0x00008000
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000
// Without this flag a 3D sound stops getting quieter at its maximum distance but stays audible
// there; with it the sound falls silent beyond that distance.
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000
#define DSBCAPS_LOCDEFER 0x00040000

#define DSBPLAY_LOOPING 0x00000001
#define DSBSTATUS_PLAYING 0x00000001
#define DSBSTATUS_BUFFERLOST 0x00000002
// Status bits do not line up with the play and capability flags: looping is 0x4 here but 0x1 in
// DSBPLAY_LOOPING, and LOCHARDWARE is 0x8 here but 0x4 in DSBCAPS_LOCHARDWARE.
#define DSBSTATUS_LOOPING 0x00000004
#define DSBSTATUS_LOCHARDWARE 0x00000008
#define DSBSTATUS_LOCSOFTWARE 0x00000010
#define DSBSTATUS_TERMINATED 0x00000020
#define DSBLOCK_FROMWRITECURSOR 0x00000001
#define DSBLOCK_ENTIREBUFFER 0x00000002

#define DSSCL_NORMAL 0x00000001
#define DSSCL_PRIORITY 0x00000002
// The levels are plain numbers, not flags: 3 equals DSSCL_NORMAL | DSSCL_PRIORITY, so compare them
// for equality instead of testing bits.
#define DSSCL_EXCLUSIVE 0x00000003
#define DSSCL_WRITEPRIMARY 0x00000004

#define DSBVOLUME_MIN (-10000)
// Volumes are hundredths of a decibel of attenuation: 0 plays the samples unchanged, -600 is 6 dB
// down (about half the amplitude) and -10000 is 100 dB down. Amplification is not possible.
#define DSBVOLUME_MAX 0
#define DSBPAN_LEFT (-10000)
#define DSBPAN_CENTER 0
// Pan is also in hundredths of a decibel: a positive value quietens the left channel and a
// negative one the right, so 10000 leaves the left 100 dB down and the right at full level.
#define DSBPAN_RIGHT 10000
// Not a rate but a request to SetFrequency to go back to the rate of the buffer's own format; real
// rates start at DSBFREQUENCY_MIN.
#define DSBFREQUENCY_ORIGINAL 0
#define DSBFREQUENCY_MIN 100
#define DSBFREQUENCY_MAX 200000
#define DSBSIZE_MIN 4
#define DSBSIZE_MAX 0x0FFFFFFF

// Speaker configurations
#define DSSPEAKER_DIRECTOUT 0x00000000
#define DSSPEAKER_HEADPHONE 0x00000001
#define DSSPEAKER_MONO 0x00000002
#define DSSPEAKER_QUAD 0x00000003
#define DSSPEAKER_STEREO 0x00000004
#define DSSPEAKER_SURROUND 0x00000005
#define DSSPEAKER_5POINT1 0x00000006
#define DSSPEAKER_7POINT1 0x00000007
#define DSSPEAKER_GEOMETRY_MIN 0x00000005
#define DSSPEAKER_GEOMETRY_NARROW 0x0000000A
#define DSSPEAKER_GEOMETRY_WIDE 0x00000014
#define DSSPEAKER_GEOMETRY_MAX 0x000000B4
// Packs the layout into bits 0 to 7 and the stereo angle in degrees into bits 16 to 23.
// DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE) gives 0x00140004, from which the
// two macros below take back 4 and 20. Compare layouts through DSSPEAKER_CONFIG, as the whole
// value also carries the angle.
#define DSSPEAKER_COMBINED(c, g) ((DWORD)(((BYTE)(c)) | ((DWORD)((BYTE)(g))) << 16))
#define DSSPEAKER_CONFIG(a) ((BYTE)(a))
#define DSSPEAKER_GEOMETRY(a) ((BYTE)(((DWORD)(a) >> 16) & 0x00FF))

// 3D
#define DS3D_IMMEDIATE 0x00000000
// Passed as dwApply, this holds a 3D change back until the listener's CommitDeferredSettings, so
// several changes take effect together.
#define DS3D_DEFERRED 0x00000001
#define DS3DMODE_NORMAL 0x00000000
#define DS3DMODE_HEADRELATIVE 0x00000001
#define DS3DMODE_DISABLE 0x00000002
#define DS3D_MINDISTANCEFACTOR 1.1920929e-7f
#define DS3D_DEFAULTDISTANCEFACTOR 1.0f
#define DS3D_MINROLLOFFFACTOR 0.0f
#define DS3D_MAXROLLOFFFACTOR 10.0f
#define DS3D_DEFAULTROLLOFFFACTOR 1.0f
#define DS3D_DEFAULTDOPPLERFACTOR 1.0f
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
#define DS3D_MINCONEANGLE 0
#define DS3D_MAXCONEANGLE 360
#define DS3D_DEFAULTCONEANGLE 360
#define DS3D_DEFAULTCONEOUTSIDEVOLUME DSBVOLUME_MAX

DEFINE_GUID(IID_IDirectSound, 0x279AFA83, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectSound8, 0xC50A7E93, 0xF395, 0x4834, 0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66);
DEFINE_GUID(IID_IDirectSoundBuffer, 0x279AFA85, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectSound3DListener, 0x279AFA84, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectSound3DBuffer, 0x279AFA86, 0x4981, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
// The version 8 names of the 3D interfaces share one id and one C++ type with the plain names, so
// either spelling asks for the same interface.
#define IID_IDirectSound3DListener8 IID_IDirectSound3DListener
#define IID_IDirectSound3DBuffer8 IID_IDirectSound3DBuffer
DEFINE_GUID(DS3DALG_DEFAULT, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);

// The caller sets dwSize to sizeof(DSCAPS) before GetCaps, as DirectSound uses it to check the
// structure; the same rule holds for the other structures here that start with dwSize.
typedef struct _DSCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMinSecondarySampleRate;
  DWORD dwMaxSecondarySampleRate;
  DWORD dwPrimaryBuffers;
  DWORD dwMaxHwMixingAllBuffers;
  DWORD dwMaxHwMixingStaticBuffers;
  DWORD dwMaxHwMixingStreamingBuffers;
  DWORD dwFreeHwMixingAllBuffers;
  DWORD dwFreeHwMixingStaticBuffers;
  DWORD dwFreeHwMixingStreamingBuffers;
  DWORD dwMaxHw3DAllBuffers;
  DWORD dwMaxHw3DStaticBuffers;
  DWORD dwMaxHw3DStreamingBuffers;
  DWORD dwFreeHw3DAllBuffers;
  DWORD dwFreeHw3DStaticBuffers;
  DWORD dwFreeHw3DStreamingBuffers;
  DWORD dwTotalHwMemBytes;
  DWORD dwFreeHwMemBytes;
  DWORD dwMaxContigFreeHwMemBytes;
  DWORD dwUnlockTransferRateHwBuffers;
  DWORD dwPlayCpuOverheadSwBuffers;
  DWORD dwReserved1;
  DWORD dwReserved2;
} DSCAPS, *LPDSCAPS;
typedef const DSCAPS* LPCDSCAPS;

typedef struct _DSBCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwUnlockTransferRate;
  DWORD dwPlayCpuOverhead;
} DSBCAPS, *LPDSBCAPS;
typedef const DSBCAPS* LPCDSBCAPS;

// For a primary buffer dwBufferBytes is 0 and lpwfxFormat null, its format being set later with
// SetFormat; a secondary buffer needs both. The pointer makes the size depend on the build, so
// take dwSize from sizeof.
typedef struct _DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
  GUID guid3DAlgorithm;
} DSBUFFERDESC, *LPDSBUFFERDESC;
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

typedef struct _DS3DBUFFER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  DWORD dwInsideConeAngle;
  DWORD dwOutsideConeAngle;
  D3DVECTOR vConeOrientation;
  LONG lConeOutsideVolume;
  D3DVALUE flMinDistance;
  D3DVALUE flMaxDistance;
  DWORD dwMode;
} DS3DBUFFER, *LPDS3DBUFFER;
typedef const DS3DBUFFER* LPCDS3DBUFFER;

// Front and top must not be parallel, since together they define the listener's left and right.
// With 4-byte members this structure and DS3DBUFFER are both 64 bytes, so dwSize cannot tell them
// apart.
typedef struct _DS3DLISTENER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  D3DVECTOR vOrientFront;
  D3DVECTOR vOrientTop;
  D3DVALUE flDistanceFactor;
  D3DVALUE flRolloffFactor;
  D3DVALUE flDopplerFactor;
} DS3DLISTENER, *LPDS3DLISTENER;
typedef const DS3DLISTENER* LPCDS3DLISTENER;

struct IDirectSoundBuffer : public IUnknown {
  STDMETHOD(GetCaps)(LPDSBCAPS pDSBufferCaps) PURE;
  // The bytes from the play cursor up to the write cursor are already committed to output; new
  // data for a playing buffer belongs at or after the write cursor.
  STDMETHOD(GetCurrentPosition)(LPDWORD pdwCurrentPlayCursor, LPDWORD pdwCurrentWriteCursor) PURE;
  STDMETHOD(GetFormat)(LPWAVEFORMATEX pwfxFormat, DWORD dwSizeAllocated, LPDWORD pdwSizeWritten) PURE;
  STDMETHOD(GetVolume)(LPLONG plVolume) PURE;
  STDMETHOD(GetPan)(LPLONG plPan) PURE;
  STDMETHOD(GetFrequency)(LPDWORD pdwFrequency) PURE;
  STDMETHOD(GetStatus)(LPDWORD pdwStatus) PURE;
  // The range may wrap, hence two parts: locking 2048 bytes at offset 3072 of a 4096-byte buffer
  // gives 1024 bytes at the end and 1024 at the start. Without a wrap the second pointer is null
  // and its size 0.
  STDMETHOD(Lock)(DWORD dwOffset, DWORD dwBytes, LPVOID* ppvAudioPtr1, LPDWORD pdwAudioBytes1,
                  LPVOID* ppvAudioPtr2, LPDWORD pdwAudioBytes2, DWORD dwFlags) PURE;
  STDMETHOD(Play)(DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags) PURE;
  STDMETHOD(SetCurrentPosition)(DWORD dwNewPosition) PURE;
  // Applies to the primary buffer and needs at least DSSCL_PRIORITY, else DSERR_PRIOLEVELNEEDED.
  STDMETHOD(SetFormat)(LPCWAVEFORMATEX pcfxFormat) PURE;
  STDMETHOD(SetVolume)(LONG lVolume) PURE;
  STDMETHOD(SetPan)(LONG lPan) PURE;
  STDMETHOD(SetFrequency)(DWORD dwFrequency) PURE;
  STDMETHOD(Stop)() PURE;
  // Takes the pointers that Lock returned, with the number of bytes actually written to each part.
  STDMETHOD(Unlock)(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2, DWORD dwAudioBytes2) PURE;
  // Brings back the memory of a lost buffer but not its samples, so the caller must write them
  // again. It can itself return DSERR_BUFFERLOST, in which case try again later.
  STDMETHOD(Restore)() PURE;
};
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;
typedef IDirectSoundBuffer IDirectSoundBuffer8;
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER8;

struct IDirectSound3DListener : public IUnknown {
  STDMETHOD(GetAllParameters)(LPDS3DLISTENER pListener) PURE;
  STDMETHOD(GetDistanceFactor)(D3DVALUE* pflDistanceFactor) PURE;
  STDMETHOD(GetDopplerFactor)(D3DVALUE* pflDopplerFactor) PURE;
  STDMETHOD(GetOrientation)(D3DVECTOR* pvOrientFront, D3DVECTOR* pvOrientTop) PURE;
  STDMETHOD(GetPosition)(D3DVECTOR* pvPosition) PURE;
  STDMETHOD(GetRolloffFactor)(D3DVALUE* pflRolloffFactor) PURE;
  STDMETHOD(GetVelocity)(D3DVECTOR* pvVelocity) PURE;
  STDMETHOD(SetAllParameters)(LPCDS3DLISTENER pcListener, DWORD dwApply) PURE;
  STDMETHOD(SetDistanceFactor)(D3DVALUE flDistanceFactor, DWORD dwApply) PURE;
  STDMETHOD(SetDopplerFactor)(D3DVALUE flDopplerFactor, DWORD dwApply) PURE;
  STDMETHOD(SetOrientation)(D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop, D3DVALUE yTop,
                            D3DVALUE zTop, DWORD dwApply) PURE;
  STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
  STDMETHOD(SetRolloffFactor)(D3DVALUE flRolloffFactor, DWORD dwApply) PURE;
  STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
  // Applies the settings made with DS3D_DEFERRED, on the 3D buffers as well as on the listener.
  STDMETHOD(CommitDeferredSettings)() PURE;
};
typedef IDirectSound3DListener IDirectSound3DListener8;
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER;
typedef IDirectSound3DListener* LPDIRECTSOUND3DLISTENER8;

struct IDirectSound3DBuffer : public IUnknown {
  STDMETHOD(GetAllParameters)(LPDS3DBUFFER pDs3dBuffer) PURE;
  STDMETHOD(GetConeAngles)(LPDWORD pdwInsideConeAngle, LPDWORD pdwOutsideConeAngle) PURE;
  STDMETHOD(GetConeOrientation)(D3DVECTOR* pvOrientation) PURE;
  STDMETHOD(GetConeOutsideVolume)(LPLONG plConeOutsideVolume) PURE;
  STDMETHOD(GetMaxDistance)(D3DVALUE* pflMaxDistance) PURE;
  STDMETHOD(GetMinDistance)(D3DVALUE* pflMinDistance) PURE;
  STDMETHOD(GetMode)(LPDWORD pdwMode) PURE;
  STDMETHOD(GetPosition)(D3DVECTOR* pvPosition) PURE;
  STDMETHOD(GetVelocity)(D3DVECTOR* pvVelocity) PURE;
  STDMETHOD(SetAllParameters)(LPCDS3DBUFFER pcDs3dBuffer, DWORD dwApply) PURE;
  // Full cone angles in degrees, the inside one no larger than the outside one. Between them the
  // volume moves towards the cone's outside volume; the default of 360 for both makes a source
  // sound alike in all directions.
  STDMETHOD(SetConeAngles)(DWORD dwInsideConeAngle, DWORD dwOutsideConeAngle, DWORD dwApply) PURE;
  STDMETHOD(SetConeOrientation)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
  STDMETHOD(SetConeOutsideVolume)(LONG lConeOutsideVolume, DWORD dwApply) PURE;
  STDMETHOD(SetMaxDistance)(D3DVALUE flMaxDistance, DWORD dwApply) PURE;
  // Attenuation starts at this distance. With a minimum of 1 and the default rolloff, a source is
  // at half amplitude at distance 2 and a quarter at 4.
  STDMETHOD(SetMinDistance)(D3DVALUE flMinDistance, DWORD dwApply) PURE;
  STDMETHOD(SetMode)(DWORD dwMode, DWORD dwApply) PURE;
  STDMETHOD(SetPosition)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
  STDMETHOD(SetVelocity)(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD dwApply) PURE;
};
typedef IDirectSound3DBuffer IDirectSound3DBuffer8;
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER;
typedef IDirectSound3DBuffer* LPDIRECTSOUND3DBUFFER8;

struct IDirectSound8 : public IUnknown {
  STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC pcDSBufferDesc, LPDIRECTSOUNDBUFFER* ppDSBuffer,
                               LPUNKNOWN pUnkOuter) PURE;
  STDMETHOD(GetCaps)(LPDSCAPS pDSCaps) PURE;
  // The duplicate shares the original's sample memory, so writing through one changes both, while
  // each keeps its own play position and state.
  STDMETHOD(DuplicateSoundBuffer)(LPDIRECTSOUNDBUFFER pDSBufferOriginal, LPDIRECTSOUNDBUFFER* ppDSBufferDuplicate) PURE;
  STDMETHOD(SetCooperativeLevel)(HWND hwnd, DWORD dwLevel) PURE;
  STDMETHOD(Compact)() PURE;
  STDMETHOD(GetSpeakerConfig)(LPDWORD pdwSpeakerConfig) PURE;
  STDMETHOD(SetSpeakerConfig)(DWORD dwSpeakerConfig) PURE;
  // For objects made through COM; one from DirectSoundCreate8 is already initialized and answers
  // DSERR_ALREADYINITIALIZED.
  STDMETHOD(Initialize)(LPCGUID pcGuidDevice) PURE;
  STDMETHOD(VerifyCertification)(LPDWORD pdwCertified) PURE;
};
typedef IDirectSound8 IDirectSound;
typedef IDirectSound8* LPDIRECTSOUND;
typedef IDirectSound8* LPDIRECTSOUND8;

// Returning FALSE ends the enumeration early. lpGuid is null for the default device's entry, so
// check it before copying the GUID.
typedef BOOL(CALLBACK* LPDSENUMCALLBACKA)(LPGUID lpGuid, LPCSTR lpcstrDescription, LPCSTR lpcstrModule,
                                          LPVOID lpContext);

extern "C" {
HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA pDSEnumCallback, LPVOID pContext);
HRESULT WINAPI DirectSoundCreate8(LPCGUID pcGuidDevice, LPDIRECTSOUND8* ppDS8, LPUNKNOWN pUnkOuter);
}
#define DirectSoundEnumerate DirectSoundEnumerateA
