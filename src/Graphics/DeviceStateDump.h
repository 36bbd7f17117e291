// Debug dumps of the whole device state into a folder: render and
// texture-stage states by name, the cached transforms, the bound textures as
// bitmaps, the material and the bound shaders.
#pragma once

#include <d3d9.h>

#include <cstdio>
#include <string>

// Writes every part of the dump into the folder (created when missing).
void DumpDeviceState(const std::string& folder);
void WriteRenderStates(const std::string& path);
void WriteTextureStageStates(const std::string& path);
void WriteMatrices(const std::string& path);
// The 16 elements row by row, "%f " each, a line break after every fourth.
void WriteMatrix(FILE* file, const D3DMATRIX& matrix);
// Saves the textures of stages 0 up to the first empty one as bitmaps.
void DumpTextures(const std::string& folder);

std::string RenderStateName(DWORD state);
std::string RenderStateValueName(DWORD state, DWORD value);
std::string TextureStageStateName(DWORD type);
std::string TextureStageStateValueName(DWORD type, DWORD value);

// The dump folder of one mesh pass, "<object>_MeshNN_PassNN" in the current
// folder. Separators, drive colons and ".." in the object name become '_'
// so that the dump cannot land anywhere else.
std::string RenderInfoFolderName(const std::string& objectName, unsigned mesh, unsigned pass);
