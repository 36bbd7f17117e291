// D3DX 9: maths, textures and images, shaders, effects and mesh helpers.
#pragma once

#include <d3d9.h>
#include <d3dx9core.h>
#include <d3dx9math.h>
#include <d3dx9tex.h>
#include <d3dx9shader.h>
#include <d3dx9effect.h>
#include <d3dx9mesh.h>
