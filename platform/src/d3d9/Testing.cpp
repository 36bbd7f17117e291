// Test hooks of the software device: faults, device loss, the draw log,
// performance events and the cursor.
#include <platform/paths.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "D3D9Internal.h"
#include "EffectPass.h"

using Platform::D3D9Testing::CursorState;
using Platform::D3D9Testing::DrawRecord;
using Platform::D3D9Testing::Fault;
using Platform::D3D9Testing::PerfEvent;

namespace {

// RecordDraw drops the oldest draws once the log passes either limit: 2048 records, or 64 << 20 =
// 67108864 bytes.
const size_t kDrawLogLimit = 2048;
const size_t kDrawLogBytes = 64u << 20;
// Fault values index the fault array and the name table directly, so each must lie from 0 to 7.
const int kFaultKinds = 8;

// An armed fault: the result to return and how many more calls get it. A count of 0 means nothing
// is pending.
struct PendingFault {
  HRESULT result = S_OK;
  UINT count = 0;
};

struct TestState {
  std::mutex mutex;
  PendingFault faults[kFaultKinds];
  bool lost = false;
  UINT lostChecks = 0;  // DEVICELOST answers left before DEVICENOTRESET
  std::deque<DrawRecord> draws;
  // Sum of RecordBytes over draws; whatever adds or removes a record must change both together.
  size_t drawBytes = 0;
  std::vector<PerfEvent> perfEvents;
  CursorState cursor;
};

// The state is allocated on first use and not deleted, so it can still be used while other static
// objects are being destroyed.
TestState& State() {
  static TestState* state = new TestState;
  return *state;
}

std::string FaultFilePath() { return Platform::MachineRoot() + "/Hardware/d3d9-faults.txt"; }

// The number of bytes depends on the code point: U+00E9 gives C3 A9, U+20AC gives E2 82 AC, and
// anything from U+10000 takes four bytes.
std::string Utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Null text gives an empty string. Reading text[1] stays in bounds because text[0] is not the
// terminator.
std::u32string FromUtf16(const char16_t* text) {
  std::u32string out;
  for (; text && *text; ++text) {
    char32_t c = *text;
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
      // surrogate without its partner is kept as it is.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    out += c;
  }
  return out;
}

// Takes each wchar_t as one whole code point, without joining surrogates; null gives an empty
// string.
std::u32string FromWide(const wchar_t* text) {
  std::u32string out;
  for (; text && *text; ++text) out += static_cast<char32_t>(*text);
  return out;
}

// Names are stored as UTF-8 whichever string type the caller had. The list grows until
// ClearPerfEvents.
void AddPerfEvent(PerfEvent::Kind kind, D3DCOLOR color, const std::u32string& name) {
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  PerfEvent event;
  event.kind = kind;
  event.color = color;
  event.name = Utf8(name);
  state.perfEvents.push_back(event);
}

int g_perfDepth = 0;

}  // namespace

namespace Platform {
namespace D3D9Testing {

// The order must follow the Fault values. PollFaultFile compares these same names with the words
// in its file, so renaming one changes the file format.
const char* D3D9FaultName(Fault fault) {
  static const char* const names[kFaultKinds] = {"CreateDevice",      "CreateResource", "Lock", "CreateShader",
                                                 "CreateDeclaration", "Reset",          "Present",
                                                 "TestCooperativeLevel"};
  return names[static_cast<int>(fault)];
}

// Replaces what was pending for this kind instead of adding to it; a count of 0 disarms it.
void FailNext(Fault fault, HRESULT result, UINT count) {
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.faults[static_cast<int>(fault)] = {result, count};
}

void LoseDevice(UINT lostChecks) {
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.lost = true;
  // At least one check must answer DEVICELOST, so 0 is raised to 1.
  state.lostChecks = lostChecks ? lostChecks : 1;
}

// Resets pending faults and device loss; the draw log, the events and the cursor stay.
void ClearFaults() {
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (PendingFault& fault : state.faults) fault = PendingFault();
  state.lost = false;
  state.lostChecks = 0;
}

// Returns a copy, oldest draw first, so the caller can read it without the lock.
std::vector<DrawRecord> DrawLog() {
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return std::vector<DrawRecord>(state.draws.begin(), state.draws.end());
}

void ClearDrawLog() {
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.draws.clear();
  state.drawBytes = 0;
}

std::vector<PerfEvent> PerfEvents() {
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.perfEvents;
}

void ClearPerfEvents() {
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.perfEvents.clear();
}

CursorState Cursor() {
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.cursor;
}

}  // namespace D3D9Testing
}  // namespace Platform

namespace d3d9sw {
namespace testing {

// Uses up one count of the pending fault per call; S_OK means nothing is armed and the caller
// should go on normally.
HRESULT TakeFault(Fault fault) {
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  PendingFault& pending = state.faults[static_cast<int>(fault)];
  if (pending.count == 0) return S_OK;
  --pending.count;
  return pending.result;
}

// Reads one command per line: "lose 3", or "fail Present 0x8007000E 2" to make the next two takes
// of that fault return E_OUTOFMEMORY. A number left out stays 1, and unknown commands or names are
// ignored. No lock is held here, because LoseDevice and FailNext take the mutex themselves and it
// is not recursive.
void PollFaultFile() {
  const std::string path = FaultFilePath();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "lose") {
      UINT checks = 1;
      words >> checks;
      Platform::D3D9Testing::LoseDevice(checks);
    } else if (command == "fail") {
      std::string name, result;
      UINT count = 1;
      words >> name >> result >> count;
      for (int kind = 0; kind < kFaultKinds; ++kind) {
        if (name == Platform::D3D9Testing::D3D9FaultName(static_cast<Fault>(kind))) {
          // Base 0 accepts both hexadecimal with 0x and decimal.
          HRESULT hr = static_cast<HRESULT>(std::strtoul(result.c_str(), nullptr, 0));
          Platform::D3D9Testing::FailNext(static_cast<Fault>(kind), hr, count);
        }
      }
    }
  }
  // Closed before removal, since Windows may refuse to delete an open file. Removing it keeps the
  // commands from being applied again at the next poll.
  in.close();
  std::filesystem::remove(path, error);
}

// After LoseDevice(2), two calls with countCheck answer DEVICELOST and the third DEVICENOTRESET,
// which then lasts until EndLoss or ClearFaults. Calls without countCheck look without using up an
// answer.
HRESULT LossState(bool countCheck) {
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.lost) return D3D_OK;
  if (state.lostChecks > 0) {
    if (countCheck) --state.lostChecks;
    return D3DERR_DEVICELOST;
  }
  return D3DERR_DEVICENOTRESET;
}

void EndLoss() {
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.lost = false;
  state.lostChecks = 0;
}

// Bytes a record holds, roughly.
static size_t RecordBytes(const DrawRecord& record) {
  // RecordDraw adds this on entry and subtracts it on removal, so it must give the same result
  // both times.
  size_t bytes = sizeof(record) + record.indices.size() + record.declaration.size() * sizeof(D3DVERTEXELEMENT9) +
                 (record.vertexShaderCode.size() + record.pixelShaderCode.size() + record.renderStates.size()) * 4 +
                 (record.vertexShaderConstants.size() + record.pixelShaderConstants.size()) * sizeof(float);
  for (const auto& stream : record.streams) bytes += stream.bytes.size();
  for (const auto& value : record.effectValues) bytes += value.first.size() + value.second.size() * sizeof(float);
  return bytes;
}

// Separate from the mutex in TestState, so reading the current pass does not involve the log's
// lock.
static std::mutex& EffectPassMutex() {
  static std::mutex mutex;
  return mutex;
}
static std::shared_ptr<const DrawRecord>& EffectPassRef() {
  static std::shared_ptr<const DrawRecord> pass;
  return pass;
}

// Publishes a whole new record or null. The old one is not modified, so a reader that already
// holds it can go on using it.
void SetEffectPass(std::shared_ptr<const DrawRecord> pass) {
  std::lock_guard<std::mutex> lock(EffectPassMutex());
  EffectPassRef() = std::move(pass);
}

std::shared_ptr<const DrawRecord> EffectPass() {
  std::lock_guard<std::mutex> lock(EffectPassMutex());
  return EffectPassRef();
}

void RecordDraw(DrawRecord record) {
  // While an effect pass is active, its names, values and textures are copied into the draw. This
  // is done before the state lock is taken.
  if (auto pass = EffectPass()) {
    record.effect = pass->effect;
    record.technique = pass->technique;
    record.pass = pass->pass;
    record.effectValues = pass->effectValues;
    record.effectTextures = pass->effectTextures;
  }
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Measured before the move, which empties the record's containers.
  state.drawBytes += RecordBytes(record);
  state.draws.push_back(std::move(record));
  // The size() > 1 test keeps the newest draw even if it alone exceeds the byte limit.
  while (state.draws.size() > 1 && (state.draws.size() > kDrawLogLimit || state.drawBytes > kDrawLogBytes)) {
    state.drawBytes -= RecordBytes(state.draws.front());
    state.draws.pop_front();
  }
}

CursorState& CursorRef() { return State().cursor; }

void SetCursor(const CursorState& cursor) {
  TestState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.cursor = cursor;
}

}  // namespace testing
}  // namespace d3d9sw

// ---- D3DPERF ---------------------------------------------------------------------

int WINAPI D3DPERF_BeginEvent(D3DCOLOR col, LPCWSTR wszName) {
  AddPerfEvent(PerfEvent::Begin, col, FromUtf16(wszName));
  return g_perfDepth++;
}

int WINAPI D3DPERF_BeginEvent(D3DCOLOR col, const wchar_t* wszName) {
  AddPerfEvent(PerfEvent::Begin, col, FromWide(wszName));
  return g_perfDepth++;
}

int WINAPI D3DPERF_EndEvent() {
  AddPerfEvent(PerfEvent::End, 0, std::u32string());
  // An end without a begin is still logged, but returns -1 and leaves the depth at 0.
  if (g_perfDepth == 0) return -1;
  return --g_perfDepth;
}

void WINAPI D3DPERF_SetMarker(D3DCOLOR col, LPCWSTR wszName) {
  AddPerfEvent(PerfEvent::Marker, col, FromUtf16(wszName));
}

void WINAPI D3DPERF_SetMarker(D3DCOLOR col, const wchar_t* wszName) {
  AddPerfEvent(PerfEvent::Marker, col, FromWide(wszName));
}

DWORD WINAPI D3DPERF_GetStatus() { return 0; }
