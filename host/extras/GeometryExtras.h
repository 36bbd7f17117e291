// Geometry helpers of the host's tools, and a registry of auxiliary records
// of scene objects.
#pragma once

#include <d3dx9math.h>

#include <memory>
#include <vector>

// The crossing of the segment p0-p1 with the plane; false when parallel or
// outside the segment.
bool IntersectSegmentPlane(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXPLANE& plane, D3DXVECTOR3* out);
// One axis of a ray against a box: narrows [tmin, tmax] to the slab.
bool ClipRayToSlab(float& tmin, float& tmax, float origin, float direction, float low, float high);
// Yaw about z and pitch of a direction; either output may be null. True
// when the last angle computed was not a number (and was set to 0).
bool DirectionToAngles(const D3DXVECTOR3& direction, float* yaw, float* pitch);
// The direction between two by yaw and pitch, the short way round.
void InterpolateDirection(D3DXVECTOR3* out, const D3DXVECTOR3& from, const D3DXVECTOR3& to, float t);

// An auxiliary record of a geometry object.
struct ObjectRecord {
  ObjectRecord() {
    for (int i = 0; i < 3; ++i) lists[i].reserve(6);
    lists[3].reserve(1);
  }
  std::vector<float> lists[4];
  int flag = 1;
};

// Process-wide list of auxiliary records, made on first use.
class ObjectRecordRegistry {
public:
  typedef ObjectRecord Record;
  typedef std::vector<std::shared_ptr<Record>> RecordList;

  static RecordList& GetOrCreate();
  // The new list replaces the current one, whose records go with it.
  static void Reset(RecordList* list);
  static RecordList* Get();
  static Record* Add();

private:
  static std::unique_ptr<RecordList> s_pList;
};
