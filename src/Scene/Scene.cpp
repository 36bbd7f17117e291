#include "Scene.h"

Scene::Scene(IDirect3DDevice9* device) : m_pDevice(device) {}

Scene::~Scene() {
  for (auto& entry : m_TextureCache)
    if (entry.second) entry.second->Release();
}
