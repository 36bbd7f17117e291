/*
 * Checks the shared normalization cube map: the directions stored in its faces, its memory
 * accounting and what happens when creation fails. Expected texels are worked out by hand and
 * compared with locked ones. The map outlives a single call, so the fixture releases it after each
 * test.
 */
#include <dxerr.h>

#include "../Effects/EffectTestSupport.h"
#include "MaterialPass.h"

namespace {

class MaterialPassesCubeMapTest : public EffectDeviceTest {
 protected:
  void TearDown() override {
    // Without this a later test would start with the map of an earlier one.
    ReleaseNormalizationCubeMap();
    EffectDeviceTest::TearDown();
  }
  DWORD Texel(IDirect3DCubeTexture9* map, D3DCUBEMAP_FACES face, int row, int column) {
    D3DLOCKED_RECT locked = {};
    EXPECT_EQ(D3D_OK, map->LockRect(face, 0, &locked, nullptr, D3DLOCK_READONLY));
    // Pitch counts bytes and may exceed width times 4, so the row is stepped on a byte pointer
    // before the cast.
    const DWORD value =
        reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + row * locked.Pitch)[column];
    map->UnlockRect(face, 0);
    return value;
  }
};

TEST_F(MaterialPassesCubeMapTest, FacesHoldNormalisedDirections) {
  IDirect3DCubeTexture9* map = GetNormalizationCubeMap();
  ASSERT_NE(nullptr, map);
  D3DSURFACE_DESC desc = {};
  ASSERT_EQ(D3D_OK, map->GetLevelDesc(0, &desc));
  EXPECT_EQ(256u, desc.Width);
  EXPECT_EQ(D3DFMT_X8R8G8B8, desc.Format);
  EXPECT_EQ(1u, map->GetLevelCount());

  struct Case {
    D3DCUBEMAP_FACES face;
    int row, column;
    DWORD texel;
  };
  // Index i stands for 2 * i / 256 - 1, so 128 is 0 and 0 is -1. A component of 0 is stored as 128
  // (0x80), 1 as 255 and -1 as 0, with x in red. The whole DWORD is compared, so the unused top
  // byte must be 0.
  const Case cases[] = {
      {D3DCUBEMAP_FACE_POSITIVE_X, 128, 128, 0xFF8080},  // (1, 0, 0)
      {D3DCUBEMAP_FACE_NEGATIVE_X, 128, 128, 0x008080},  // (-1, 0, 0)
      {D3DCUBEMAP_FACE_POSITIVE_Y, 128, 128, 0x80FF80},
      {D3DCUBEMAP_FACE_NEGATIVE_Y, 128, 128, 0x800080},
      {D3DCUBEMAP_FACE_POSITIVE_Z, 128, 128, 0x8080FF},
      {D3DCUBEMAP_FACE_NEGATIVE_Z, 128, 128, 0x808000},
      // Corner: (1, 1, 1) normalised, each component 0.577 -> 201.
      {D3DCUBEMAP_FACE_POSITIVE_X, 0, 0, 0xC9C9C9},
      // +X at s = -1, t = 0: (1, 0, 1) normalised, 0.707 -> 218.
      {D3DCUBEMAP_FACE_POSITIVE_X, 128, 0, 0xDA80DA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "face " << c.face << " row " << c.row << " column " << c.column);
    EXPECT_EQ(c.texel, Texel(map, c.face, c.row, c.column));
  }
}

TEST_F(MaterialPassesCubeMapTest, MadeOnceAndCounted) {
  const DWORD total = manager->m_Counters[DeviceStateManager::kTotal];
  const DWORD created = manager->m_Counters[DeviceStateManager::kCreatedTextures];
  IDirect3DCubeTexture9* map = GetNormalizationCubeMap();
  ASSERT_NE(nullptr, map);
  const DWORD bytes = GetCubeTextureByteSize(map);
  EXPECT_EQ(6u * 256u * 256u * 4u, bytes);
  EXPECT_EQ(total + bytes, manager->m_Counters[DeviceStateManager::kTotal]);
  EXPECT_EQ(created + bytes, manager->m_Counters[DeviceStateManager::kCreatedTextures]);
  // The second call returns the same map and must not count its 1,572,864 bytes again.
  EXPECT_EQ(map, GetNormalizationCubeMap());
  EXPECT_EQ(total + bytes, manager->m_Counters[DeviceStateManager::kTotal]);
}

TEST_F(MaterialPassesCubeMapTest, FailedCreationLoggedOnceNeverRetried) {
  manager->m_pDevice = nullptr;  // no device to create it on
  EXPECT_EQ(nullptr, GetNormalizationCubeMap());
  // With the device back, a null result can come just from the remembered failure.
  manager->m_pDevice = device;
  EXPECT_EQ(nullptr, GetNormalizationCubeMap());
  const std::string expected = std::string("Failed to create normalization cube map: ") + DXGetErrorString(E_FAIL);
  const std::string log = MainLog->GetText().substr(logStart);
  const size_t first = log.find(expected);
  ASSERT_NE(std::string::npos, first);
  EXPECT_EQ(std::string::npos, log.find(expected, first + 1));
}

}  // namespace
