#include "Mesh.h"

namespace {
float g_fDebugVectorsLength = 0.0f;
}

void SetDebugVectorsLength(float length) { g_fDebugVectorsLength = length; }

float GetDebugVectorsLength() { return g_fDebugVectorsLength; }
