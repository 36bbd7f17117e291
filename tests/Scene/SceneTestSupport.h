// Pack records built in code and a virtual global clock for node tests.
#pragma once

#include <Object.h>
#include <Timer.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

inline void SetMatrix(ScenePack::Matrix* out, const D3DXMATRIX& m) {
  out->clear_values();
  for (int i = 0; i < 16; ++i) out->add_values((&m._11)[i]);
}

inline D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

// A record with one key per time, key k translated to (k, 0, 0).
inline ScenePack::ObjectProperties Record(const std::string& name, std::initializer_list<int> timesMs) {
  ScenePack::ObjectProperties record;
  record.set_name(name);
  int k = 0, last = 0;
  for (int time : timesMs) {
    ScenePack::MatrixFrame* frame = record.add_matrixframe();
    frame->set_time(time);
    SetMatrix(frame->mutable_matrix(), Translation(static_cast<float>(k++), 0, 0));
    last = time;
  }
  record.set_animtimestart(0);
  record.set_animtimeend(last);
  return record;
}

// Virtual time from 0; Advance moves the global clock that local timers follow.
class VirtualClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TimeMode = 1;
    GetGlobalTimer()->SetTime(0.0f);
  }
  void TearDown() override { Object::CurrentCamera = nullptr; }
  static void Advance(double seconds) {
    CTimer* global = GetGlobalTimer();
    global->SetTime(static_cast<float>(global->GetTime() + seconds));
  }
};
