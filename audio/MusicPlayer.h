// The background music: tracks on the BASS library when it is present, else
// on an Ogg stream, a DirectShow graph or a sound object, driven by a queue
// of play, fade and wait commands.
#pragma once

#include "DirectShowObject.h"
#include "OggStream.h"
#include "SoundObject.h"

#include <Timer.h>

#include <cstdint>
#include <list>
#include <vector>

// Declares background music in three layers: a table of function pointers to BASS entry points, a
// track class with a slot for each possible source of sound, and a player that holds the tracks
// and a list of pending commands. A track reaches BASS through a pointer to such a table, and the
// player stores a table as a member. The player also keeps the loop and fade settings, the fade
// timers and the volume levels.
typedef uint64_t QWORD;

// The BASS entry points the player uses.
struct BassFunctions {
  BOOL (*BASS_Init)(int device, DWORD freq, DWORD flags, HWND win, const void* clsid);
  BOOL (*BASS_Free)();
  BOOL (*BASS_SetConfig)(DWORD option, DWORD value);
  DWORD (*BASS_GetConfig)(DWORD option);
  DWORD (*BASS_GetVersion)();
  // BASS returns a stream handle, or 0 on failure; BASS_ErrorGetCode then gives the reason.
  DWORD (*BASS_StreamCreateFile)(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
  BOOL (*BASS_StreamFree)(DWORD handle);
  BOOL (*BASS_ChannelPlay)(DWORD handle, BOOL restart);
  BOOL (*BASS_ChannelStop)(DWORD handle);
  int (*BASS_ErrorGetCode)();
  DWORD (*BASS_ChannelIsActive)(DWORD handle);
  DWORD (*BASS_ChannelFlags)(DWORD handle, DWORD flags, DWORD mask);
  DWORD (*BASS_PluginLoad)(const char* file, DWORD flags);
  QWORD (*BASS_ChannelGetPosition)(DWORD handle, DWORD mode);
  // With BASS_POS_BYTE, positions and lengths are byte counts, so a time in seconds needs this
  // conversion on the same handle.
  double (*BASS_ChannelBytes2Seconds)(DWORD handle, QWORD position);
  QWORD (*BASS_ChannelGetLength)(DWORD handle, DWORD mode);
};

#define BASS_SAMPLE_LOOP 4
#define BASS_ACTIVE_PLAYING 1
// BASS takes 0 to 10000 for this global stream volume, so 50 percent corresponds to 5000.
#define BASS_CONFIG_GVOL_STREAM 5
#define BASS_POS_BYTE 0

class MusicTrack {
 public:
  explicit MusicTrack(const BassFunctions* bass);

  void Play(bool loop);
  void SetVolume(UINT percent);
  bool IsPlaying();
  void ToggleMute();
  void Release();
  void Stop();
  double GetPosition();
  double GetLength();

  SoundObject* m_pSoundObject;
  DirectShowObject* m_pDirectShowObject;
  COggStream* m_pOggStream;
  DWORD m_hBassStream;
  DWORD m_dwBassSavedVolume;
  bool m_bBassMuted;
  UINT m_uMinVolume;
  UINT m_uMaxVolume;
  UINT m_uVolume;

 private:
  // Points to the caller's table instead of a copy, so that table must outlive the track.
  const BassFunctions* m_pBass;
};

class CMusicPlayer {
 public:
  CMusicPlayer();
  ~CMusicPlayer();

  bool AddTrack(const char* name, int type);
  void Play(bool loop, bool fade);
  void Stop();
  void Update();
  void ToggleMute();
  void PushCommand(int command, int interrupt);

  struct Command {
    int command;
    int interrupt;
  };

  HMODULE m_hBassLibrary;
  bool m_bBassUsable;
  std::list<Command> m_Queue;
  bool m_bBusy;
  int m_iState;
  std::vector<MusicTrack*> m_Tracks;
  int m_iCurrentIndex;
  int m_iPlayingIndex;
  bool m_bLoop;
  bool m_bFade;
  CAdjustableLocalTimer m_FadeInTimer;
  CAdjustableLocalTimer m_FadeOutTimer;
  float m_fFadeInTime;
  float m_fFadeOutTime;
  UINT m_uHighVolume;
  UINT m_uLowVolume;
  BassFunctions m_Bass;

 private:
  void SetUpBass();
  void Execute(int command);
  MusicTrack* PlayingTrack();
};
