/*
 * Turns groups of lights into bytes and back, and pairs positions with normals. The writer and the
 * reader must handle the fields in the same order, since the bytes carry no tags. The reader keeps
 * one failure flag that is never cleared, so its callers read on without testing each value.
 * Pairing is a separate step, so uneven lists survive reading.
 */
#include "GarlandFile.h"

#include <Log.h>

#include <algorithm>
#include <cstring>

namespace {

// One byte up to 0x7F, two up to 0x3FFF with the high byte first, otherwise four: the high half
// first, then the low half with its low byte first. 300 becomes 81 2C and 100000 becomes C0 01 A0
// 86. Values must stay below 2^30, as the top two bits hold the marker.
void PutCompactSize(std::vector<uint8_t>& out, uint32_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<uint8_t>(value));
  } else if (value <= 0x3FFF) {
    out.push_back(static_cast<uint8_t>(0x80 | value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
  } else {
    out.push_back(static_cast<uint8_t>(0xC0 | value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16 & 0xFF));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8 & 0xFF));
  }
}

void PutString(std::vector<uint8_t>& out, const std::string& text) {
  PutCompactSize(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

void PutFloat(std::vector<uint8_t>& out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Shifting fixes the byte order whatever the machine's own is.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void PutPoints(std::vector<uint8_t>& out, const std::vector<ParticleLightPoint>& points) {
  PutCompactSize(out, static_cast<uint32_t>(points.size()));
  for (const ParticleLightPoint& p : points) {
    PutFloat(out, p.x);
    PutFloat(out, p.y);
    PutFloat(out, p.z);
  }
}

// Reads with the failure rule: once failed, everything reads as zero.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Failed() const { return failed_; }

  uint32_t CompactSize(uint32_t maximum) {
    const uint32_t b0 = Byte();
    uint32_t value = b0;
    if (b0 >= 0x80) {
      const uint32_t b1 = Byte();
      if (b0 & 0x40) {
        // Two declarators in sequence guarantee that the low byte is read first; two Byte() calls
        // inside one expression would have no fixed order.
        const uint32_t lo = Byte(), hi = Byte();
        value = (((b0 & 0x3F) << 8 | b1) << 16) | (hi << 8 | lo);
      } else {
        value = (b0 & 0x7F) << 8 | b1;
      }
    }
    // Missing bytes read as 0 and could leave a plausible partial value, so it is dropped here. A
    // value equal to `maximum` is still accepted.
    if (failed_) return 0;
    if (value > maximum) Fail();
    return failed_ ? 0 : value;
  }

  std::string String() {
    const uint32_t length = CompactSize(kMaxParticleLightNameLength);
    if (failed_ || !Have(length)) return std::string();
    std::string text(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return text;
  }

  std::vector<ParticleLightPoint> Points() {
    std::vector<ParticleLightPoint> points;
    const uint32_t count = CompactSize(kMaxParticleLightsPerGroup);
    // A point takes 12 bytes, so 2 points need 24. Once this passes, none of the Float() calls
    // below can run out of data.
    if (failed_ || !Have(size_t{count} * 12)) return points;
    points.resize(count);
    for (ParticleLightPoint& p : points) {
      p.x = Float();
      p.y = Float();
      p.z = Float();
    }
    return points;
  }

 private:
  void Fail() { failed_ = true; }

  // Whether `count` more bytes are there; fails when not.
  bool Have(size_t count) {
    // pos_ never passes size_, so the subtraction cannot wrap, whereas pos_ + count could.
    if (!failed_ && count > size_ - pos_) Fail();
    return !failed_;
  }

  uint32_t Byte() {
    if (!Have(1)) return 0;
    return data_[pos_++];
  }

  float Float() {
    float value = 0;
    if (!Have(4)) return value;
    const uint32_t bits = static_cast<uint32_t>(data_[pos_]) | static_cast<uint32_t>(data_[pos_ + 1]) << 8 |
                          static_cast<uint32_t>(data_[pos_ + 2]) << 16 | static_cast<uint32_t>(data_[pos_ + 3]) << 24;
    pos_ += 4;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  // Borrowed, not copied: the bytes must outlive the reader.
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace

// The reader's maxima are not checked here, so callers must keep to them: a 31-byte name is
// written but makes the reader fail there.
std::vector<uint8_t> SerializeParticleLightGroups(const std::vector<ParticleLightGroup>& groups) {
  std::vector<uint8_t> out;
  PutCompactSize(out, static_cast<uint32_t>(groups.size()));
  for (const ParticleLightGroup& group : groups) {
    PutString(out, group.name);
    PutString(out, group.texture);
    PutPoints(out, group.positions);
    PutPoints(out, group.normals);
  }
  return out;
}

std::vector<ParticleLightGroup> ReadParticleLightGroups(const uint8_t* data, size_t size) {
  Reader reader(data, size);
  // The list gets its full length at once. If the data ends inside the second of three groups,
  // three still come back, the last one empty, and the caller is not told.
  std::vector<ParticleLightGroup> groups(reader.CompactSize(kMaxParticleLightGroups));
  for (ParticleLightGroup& group : groups) {
    group.name = reader.String();
    group.texture = reader.String();
    group.positions = reader.Points();
    group.normals = reader.Points();
  }
  return groups;
}

std::vector<ParticleLight> PairParticleLights(const ParticleLightGroup& group) {
  const size_t count = std::min(group.positions.size(), group.normals.size());
  if (count != group.positions.size() || count != group.normals.size())
    LogPrintf(MainLog, "Particle light group \"%s\": %u positions, %u normals; %u lights used\n", group.name.c_str(),
              static_cast<unsigned>(group.positions.size()), static_cast<unsigned>(group.normals.size()),
              static_cast<unsigned>(count));
  std::vector<ParticleLight> lights(count);
  for (size_t i = 0; i < count; ++i) lights[i] = {group.positions[i], group.normals[i]};
  return lights;
}
