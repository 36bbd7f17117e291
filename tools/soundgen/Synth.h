// The town's synthesized sounds, as 16-bit samples (interleaved when stereo).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Synth {

// A clock phrase of bells: "first", "second", "third" (four, eight and twelve
// notes), "hour" (sixteen notes) or "strike" (one deep stroke). False for an
// unknown phrase.
bool Bells(uint32_t rate, const std::string& phrase, std::vector<int16_t>& out);

// A clockwork's ticks over a low rumble; loops without a click.
void Gears(uint32_t rate, double seconds, std::vector<int16_t>& out);

// Looping noises: "waterfall" (broadband), "river" (softer, slowly
// modulated), "wind" and "sea" (waves swelling and breaking). False for an
// unknown kind.
bool Noise(uint32_t rate, double seconds, const std::string& kind, std::vector<int16_t>& out);

// A car engine's running note: a firing pulse at `hz` with its harmonics and
// a little roughness; loops without a click when hz x seconds is whole.
void Engine(uint32_t rate, double seconds, double hz, std::vector<int16_t>& out);

// A car horn: two detuned reeds a major third apart, with a short attack
// and release.
void Horn(uint32_t rate, double seconds, double hz, std::vector<int16_t>& out);

// A steam engine's exhaust: `beats` noise bursts a second through a
// chimney-like band, or the rhythmic clatter of wheels over rail joints
// ("wheels"), or the hiss of a standing engine ("idle"); each loops without a
// click. False for an unknown kind.
bool Steam(uint32_t rate, double seconds, double beats, const std::string& kind, std::vector<int16_t>& out);

// A stereo piece: chords, a bass and a melody.
void Music(uint32_t rate, double seconds, std::vector<int16_t>& out);

}  // namespace Synth
