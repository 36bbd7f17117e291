// The screen as a film: with PLATFORM_SCREEN_VIDEO set (a Linux path), every
// frame presented to adapter 0 is appended to a video encoded by the ffmpeg
// program on a thread of its own. ".webm" names VP9 (and Opus) in WebM, any
// other name H.264 (and AAC) in fragmented MP4, so that a killed process
// leaves a film playable up to its last whole second.
//
// The rate: PLATFORM_SCREEN_VIDEO_RATE (frames per second) when set, each
// presented frame then being one frame of the film (a run on a fixed virtual
// step); otherwise the screen's refresh rate, frames repeated or dropped to
// follow timeGetTime.
//
// With the WAV sink on as well (PLATFORM_AUDIO_WAV), the film gets the WAV as
// its sound when the process ends: the WAV's first mixed frame is placed by
// the mixer's position seen at the first present after mixing began.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

namespace Platform {
namespace Video {

// True when the film is asked for.
bool ScreenFilmOn();
// Appends one presented frame (X8R8G8B8 rows, `width` x `height`);
// `refreshRate` is the screen's, 0 for unknown.
void AddScreenFrame(std::vector<DWORD> pixels, UINT width, UINT height, UINT refreshRate);
// Writes out what is queued, closes the film and adds the sound; called at
// the process's end (also by ExitProcess). Later frames are ignored.
void FinishScreenFilm();

}  // namespace Video
}  // namespace Platform
