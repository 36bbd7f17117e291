// Meshes of geometry objects.
#pragma once

// Length of the meshes' debug normal and tangent lines; 0 draws none.
void SetDebugVectorsLength(float length);
float GetDebugVectorsLength();
