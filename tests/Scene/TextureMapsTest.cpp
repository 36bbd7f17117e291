/*
 * Checks how images from a pack become Direct3D textures: dropping DXT levels, retrying failed
 * loads, choosing formats, deriving alpha from colour, merging two images and filling cube maps.
 * Tests that need a device use a fixture that creates a software device and a Scene; a test adds
 * named images, then calls Load, which makes a map and runs Map::Load on them. Textures are shared
 * through the scene's cache and cubes through a global list, so both must be emptied before the
 * device is released. Several settings are globals too, and the fixture puts them back after each
 * test.
 */
#include <Log.h>
#include <ResourceManager.h>
#include <Scene.h>
#include <TexMap.h>
#include <TextureMipLevels.h>
#include <PackWriter.h>

#include <memory>
#include <vector>

#include "SceneTestSupport.h"

namespace {

using Bytes = std::string;

// The loader goes by content, the maps by the image name, so TGA bytes stand
// for any extension.
using PackWriter::Tga;

Bytes Dds(const char* fourCC, unsigned width, unsigned height, unsigned levels) {
  return PackWriter::DdsDxt(fourCC, width, height, levels);
}

class TextureMapsTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    CreateDevice();
    scene_ = std::make_unique<Scene>(device_);
    // Saved first because the value outlives the test. The halving test sets the diffuse entry to
    // 0 instead of 1 and then expects the whole chain of levels.
    saved_ = g_TextureMipLevels;
    g_TextureMipLevels = {1, 1, 1, 1};
  }
  void TearDown() override {
    // The cube list, the maps and the scene hold textures of the device, so they go before the
    // base class releases it.
    CubeTextureCache::Instance().Clear();
    maps_.clear();
    scene_.reset();
    // A test may have pointed this at a modifier on its own stack, which is gone by now; a later
    // load must not call it.
    ActiveTextureSizeModifier = nullptr;
    g_pEnvironmentCamera = nullptr;
    g_TextureMipLevels = saved_;
    SoftwareDeviceTest::TearDown();
  }

  void AddImage(const std::string& name, const Bytes& data) {
    auto image = std::make_unique<ScenePack::TextureImage>();
    image->set_name(name);
    image->set_data(data);
    // The lookup table keeps a bare pointer while imageStore_ owns the record. Growth of the
    // vector moves only the owning pointers, so the records stay where they are. Adding a name
    // again redirects the lookup and keeps the old record alive.
    images_[name] = image.get();
    imageStore_.push_back(std::move(image));
  }

  static ScenePack::TextureMap PackMap(std::initializer_list<const char*> names, int width = 0, int height = 0,
                                       int addressModes = 0) {
    ScenePack::TextureMap map;
    // The protobuf generator adds the underscore because typename is a C++ keyword.
    map.set_typename_("Diffuse");
    // A channel other than 0 lets a test see that the number really reaches the map.
    map.set_texcoordchannel(1);
    map.set_width(width);
    map.set_height(height);
    map.set_addressmodes(addressModes);
    for (const char* name : names) map.add_texture(name);
    return map;
  }

  template <class M>
  M* Load(const ScenePack::TextureMap& packMap, const std::string& prefix = std::string()) {
    // The fixture owns the map before loading starts, so it is freed in TearDown even when a check
    // ends the test early. The returned pointer stays valid until maps_ is cleared.
    maps_.emplace_back(new M);
    M* map = static_cast<M*>(maps_.back().get());
    Map::Load(map, packMap, images_, scene_.get(), prefix);
    return map;
  }

  static D3DSURFACE_DESC TopLevel(IDirect3DBaseTexture9* base) {
    D3DSURFACE_DESC desc;
    // The cast is unchecked, so only flat textures may be passed in, not cubes.
    static_cast<IDirect3DTexture9*>(base)->GetLevelDesc(0, &desc);
    return desc;
  }

  // The log written since the last call.
  std::string NewLog() {
    // The mark starts at 0, so the first call also returns what earlier tests logged. Tests call
    // this once and ignore the result before the step they want to watch. The min keeps substr
    // from throwing if the log has become shorter than the mark.
    const std::string text = MainLog->GetText();
    const std::string fresh = text.substr(std::min(logMark_, text.size()));
    logMark_ = text.size();
    return fresh;
  }

  size_t logMark_ = 0;
  std::unique_ptr<Scene> scene_;
  PackImages images_;
  std::vector<std::unique_ptr<ScenePack::TextureImage>> imageStore_;
  std::vector<std::unique_ptr<Map>> maps_;
  TextureMipLevels saved_;
};

TEST(TextureMapsDrop, DxtTopLevelsLeaveTheFile) {
  struct Case {
    const char* fourCC;
    unsigned levels, drop;
    bool dropped;
    size_t bytesFewer;
    DWORD width, mipCount;
  };
  // DXT1 stores a 4x4 block in 8 bytes and DXT5 in 16. A 256x256 level has 64 x 64 blocks, so it
  // takes 32768 or 65536 bytes, and the 128x128 DXT1 level below it takes 32 x 32 x 8 = 8192. A
  // file with one level has nothing to fall back on and is left alone.
  const Case cases[] = {
      {"DXT1", 9, 1, true, 32768, 128, 8},
      {"DXT5", 9, 1, true, 65536, 128, 8},
      {"DXT1", 9, 2, true, 32768 + 8192, 64, 7},
      {"DXT1", 1, 1, false, 0, 256, 1},
      {"DXT5", 9, 0, false, 0, 256, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourCC + std::to_string(c.levels) + "/" + std::to_string(c.drop));
    const Bytes file = Dds(c.fourCC, 256, 256, c.levels);
    std::vector<BYTE> out;
    ASSERT_EQ(c.dropped, DropTopMipLevels(reinterpret_cast<const BYTE*>(file.data()),
                                          static_cast<unsigned>(file.size()), c.drop, out));
    // Rows that drop nothing are checked by the return value alone; there is no new file to look
    // into.
    if (!c.dropped) continue;
    EXPECT_EQ(file.size() - c.bytesFewer, out.size());
    DWORD width, height, mips;
    // In a DDS file, counted from the magic number, the height is at byte 12, the width at 16 and
    // the level count at 28. The header has to be rewritten along with the data, or a reader would
    // expect the dropped level.
    std::memcpy(&height, &out[12], 4);
    std::memcpy(&width, &out[16], 4);
    std::memcpy(&mips, &out[28], 4);
    EXPECT_EQ(c.width, width);
    EXPECT_EQ(c.width, height);
    EXPECT_EQ(c.mipCount, mips);
  }
}

TEST(TextureMapsDrop, ShortOrTruncatedFilesPassUnchanged) {
  std::vector<BYTE> out;
  const Bytes full = Dds("DXT1", 256, 256, 9);
  // Shorter than the header: nothing is read.
  EXPECT_FALSE(DropTopMipLevels(reinterpret_cast<const BYTE*>(full.data()), 100, 1, out));
  // The skip reaches past the data: no wrap, no new file.
  EXPECT_FALSE(DropTopMipLevels(reinterpret_cast<const BYTE*>(full.data()), 128 + 32768, 1, out));
  EXPECT_FALSE(DropTopMipLevels(reinterpret_cast<const BYTE*>(full.data()), 128 + 1000, 1, out));
  // The header takes 128 bytes and the top level 32768. One byte beyond them is enough for a new
  // file, made of the header and that byte: 129. A file that ends exactly at the top level gives
  // none.
  EXPECT_TRUE(DropTopMipLevels(reinterpret_cast<const BYTE*>(full.data()), 128 + 32769, 1, out));
  EXPECT_EQ(129u, out.size());
  // Large enough to get past a length check, but not a DDS file.
  const Bytes tga = Tga(256, 256, 0);
  EXPECT_FALSE(DropTopMipLevels(reinterpret_cast<const BYTE*>(tga.data()), static_cast<unsigned>(tga.size()), 1, out));
}

TEST_F(TextureMapsTest, DroppedDxtFileLoadsAtHalfSize) {
  const Bytes file = Dds("DXT1", 256, 256, 9);
  // The last 1 asks for one level to be dropped, taking 256 to 128 and nine levels to eight.
  const TextureLoadRequest request{0, 0, "snow.dds", 1, 0, 1};
  IDirect3DTexture9* texture = LoadTextureFromMemory(device_, file.data(), static_cast<unsigned>(file.size()),
                                                     request, D3DX_FROM_FILE, D3DFMT_UNKNOWN);
  ASSERT_NE(nullptr, texture);
  EXPECT_EQ(8u, texture->GetLevelCount());
  EXPECT_EQ(128u, TopLevel(texture).Width);
  EXPECT_EQ(D3DFMT_DXT1, TopLevel(texture).Format);
  // The state manager is set up anew for each test, so the counter holds this one texture and
  // nothing from earlier loads.
  EXPECT_EQ(GetTextureByteSize(texture), DeviceStateManager::Instance()->m_Counters[DeviceStateManager::kLoadedTextures]);
  texture->Release();
}

TEST_F(TextureMapsTest, LargeFailingLoadsRetryAtHalfSize) {
  const Bytes file = Tga(4, 4, 0xFF808080);
  struct Case {
    unsigned width, height;
    bool retried;
  };
  // 1024 on both sides gives up after the first failure, while one side of 2048 or more is enough
  // for a second try at half size. The file itself is only 4x4; the size in the request decides.
  for (const Case& c : {Case{4096, 1024, true}, Case{1024, 1024, false}, Case{1024, 2048, true}}) {
    NewLog();
    // Only one creation fails here, so a second try can succeed.
    Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, E_OUTOFMEMORY);
    const TextureLoadRequest request{c.width, c.height, "big.tga", 1, 0, 0};
    IDirect3DTexture9* texture = LoadTextureFromMemory(device_, file.data(), static_cast<unsigned>(file.size()),
                                                       request, 1, D3DFMT_A8R8G8B8);
    const std::string log = NewLog();
    EXPECT_NE(std::string::npos, log.find("Error loading texture big.tga: E_OUTOFMEMORY"));
    EXPECT_EQ(c.retried, log.find("Trying to load half sized texture: SUCCEEDED") != std::string::npos);
    EXPECT_EQ(c.retried, texture != nullptr);
    if (!texture) continue;
    EXPECT_EQ(c.width / 2, TopLevel(texture).Width);
    EXPECT_EQ(c.height / 2, TopLevel(texture).Height);
    texture->Release();
  }
  NewLog();
  // The count of 2 makes both the first try and the half-sized one fail, so the caller gets null
  // and the log holds both outcomes.
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, E_OUTOFMEMORY, 2);
  const TextureLoadRequest request{4096, 4096, "big.tga", 1, 0, 0};
  EXPECT_EQ(nullptr, LoadTextureFromMemory(device_, file.data(), static_cast<unsigned>(file.size()), request, 1,
                                           D3DFMT_A8R8G8B8));
  const std::string failed = NewLog();
  EXPECT_NE(std::string::npos, failed.find("Trying to load half sized texture: FAILED"));
  EXPECT_NE(std::string::npos, failed.find("Error: E_OUTOFMEMORY"));
}

TEST_F(TextureMapsTest, AlphaDerivedFromColour) {
  // Channels 30, 60, 90: average 60. Channels 3, 3, 6: average 4.
  AddImage("bright.jpg", Tga(2, 2, 0x101E3C5A));
  AddImage("dark.jpg", Tga(2, 2, 0x10030306));
  // Same pixel as bright.jpg, so only the extension can explain a different alpha.
  AddImage("own.tga", Tga(2, 2, 0x101E3C5A));

  AlphaMap* alpha = Load<AlphaMap>(PackMap({"bright.jpg", "own.tga"}));
  ASSERT_EQ(2u, alpha->m_Textures.size());
  EXPECT_EQ(60u, FirstPixel(alpha->m_Textures[0]) >> 24);
  EXPECT_EQ(0x10u, FirstPixel(alpha->m_Textures[1]) >> 24);  // a TGA keeps its alpha

  // Address mode bit 0 turns the average into a yes or no: 60 becomes 255 and 4 becomes 0. The
  // earlier AlphaMap load of bright.jpg doesn't get in the way, because the cache keeps each kind
  // of map apart.
  ScenePack::TextureMap thresholded = PackMap({"bright.jpg", "dark.jpg"}, 0, 0, 1);
  DiffuseAlphaMap* diffuseAlpha = Load<DiffuseAlphaMap>(thresholded);
  ASSERT_EQ(2u, diffuseAlpha->m_Textures.size());
  EXPECT_EQ(255u, FirstPixel(diffuseAlpha->m_Textures[0]) >> 24);
  EXPECT_EQ(0u, FirstPixel(diffuseAlpha->m_Textures[1]) >> 24);
}

TEST_F(TextureMapsTest, AlphaFromColourPerFormat) {
  struct Case {
    D3DFORMAT format;
    WORD pixel, expected;
  };
  // A4R4G4B4: raw fields 3, 6, 9 average 6. R5G6B5 has no alpha to write.
  for (const Case& c : {Case{D3DFMT_A4R4G4B4, 0x0369, 0x6369}, Case{D3DFMT_R5G6B5, 0xFFFF, 0xFFFF}}) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3D_OK, device_->CreateTexture(1, 1, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr));
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    *static_cast<WORD*>(locked.pBits) = c.pixel;
    texture->UnlockRect(0);
    // With false the average is written as it is. 0x0369 has alpha 0, and the 6 goes into the top
    // four bits, giving 0x6369.
    MakeAlphaFromColour(texture, false);
    texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(c.expected, *static_cast<WORD*>(locked.pBits));
    texture->UnlockRect(0);
    texture->Release();
  }
  IDirect3DTexture9* luminance = nullptr;
  ASSERT_EQ(D3D_OK, device_->CreateTexture(1, 1, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &luminance, nullptr));
  NewLog();
  // L8 has no separate colour channels to average, and the call is expected to report that in the
  // log.
  MakeAlphaFromColour(luminance, false);
  EXPECT_NE(std::string::npos, NewLog().find("Error in "));
  luminance->Release();
}

TEST_F(TextureMapsTest, SceneCacheSharesTexturesByNameAndKind) {
  AddImage("wall.jpg", Tga(2, 2, 0xFF808080));
  DiffuseMap* first = Load<DiffuseMap>(PackMap({"wall.jpg"}));
  EXPECT_TRUE(first->m_bFreshlyLoaded);
  DiffuseMap* second = Load<DiffuseMap>(PackMap({"wall.jpg"}));
  EXPECT_FALSE(second->m_bFreshlyLoaded);
  ASSERT_EQ(1u, second->m_Textures.size());
  EXPECT_EQ(first->m_Textures[0], second->m_Textures[0]);
  EXPECT_EQ(1u, scene_->GetTextureCache().size());

  // An alpha map rewrites the alpha of its pixels, so it can't share the diffuse map's texture
  // even for the same image. The cache key is therefore the name plus a number for the kind of
  // map, 5 here.
  AlphaMap* alpha = Load<AlphaMap>(PackMap({"wall.jpg"}));
  EXPECT_NE(first->m_Textures[0], alpha->m_Textures[0]);
  EXPECT_EQ(2u, scene_->GetTextureCache().size());
  EXPECT_EQ(1u, scene_->GetTextureCache().count({"wall.jpg", 5}));
}

TEST_F(TextureMapsTest, MissingImagesAndEmptyMaps) {
  NewLog();
  DiffuseMap* missing = Load<DiffuseMap>(PackMap({"nowhere.jpg"}));
  EXPECT_TRUE(missing->m_Textures.empty());
  // The name is set even though no texture was loaded, unlike the map without images below, which
  // is called Unloaded.
  EXPECT_EQ("nowhere.jpg", missing->m_Name);
  EXPECT_NE(std::string::npos, NewLog().find("FAILED to find and load texture: nowhere.jpg\n"));

  // Address bits 2-3 = 1 (mirror), 4-5 = 2 (clamp).
  LightMap* empty = Load<LightMap>(PackMap({}, 0, 0, (1 << 2) | (2 << 4)));
  EXPECT_EQ("Unloaded", empty->m_Name);
  EXPECT_EQ(nullptr, empty->GetTexture());
  // The two-bit fields count from 0 while the Direct3D constants start at 1 for wrap, so a stored
  // 1 means mirror (2) and a stored 2 means clamp (3).
  EXPECT_EQ(static_cast<DWORD>(D3DTADDRESS_MIRROR), empty->m_AddressU);
  EXPECT_EQ(static_cast<DWORD>(D3DTADDRESS_CLAMP), empty->m_AddressV);
  EXPECT_EQ(1, empty->GetTexCoordIndex());
}

// Halves the size it is given in place and records each name it is asked about, so a test can
// check both the effect and the calls.
struct HalvingModifier : Map::CTextureSizeModifier {
  void GetTextureLoadSize(const std::string& name, unsigned int& width, unsigned int& height) override {
    names.push_back(name);
    width >>= 1;
    height >>= 1;
  }
  std::vector<std::string> names;
};

TEST_F(TextureMapsTest, HalvingModifierDropsOneDxtLevel) {
  HalvingModifier modifier;
  ActiveTextureSizeModifier = &modifier;
  AddImage("ground.dds", Dds("DXT1", 256, 256, 9));
  g_TextureMipLevels.diffuse = 0;
  // The modifier turns 256 into 128, and for a DXT file this is met by leaving out the top level:
  // nine levels become eight.
  DiffuseMap* map = Load<DiffuseMap>(PackMap({"ground.dds"}, 256, 256), "pre");
  ASSERT_EQ(1u, map->m_Textures.size());
  EXPECT_EQ(128u, TopLevel(map->m_Textures[0]).Width);
  EXPECT_EQ(8u, static_cast<IDirect3DTexture9*>(map->m_Textures[0])->GetLevelCount());
  // The modifier is asked once, with the plain image name; the prefix appears only in the map's
  // own name.
  EXPECT_EQ((std::vector<std::string>{"ground.dds"}), modifier.names);
  EXPECT_EQ("preground.dds", map->m_Name);
}

TEST_F(TextureMapsTest, FormatsByExtension) {
  AddImage("plain", Tga(2, 2, 0xFF808080));
  AddImage("leaf.tga", Tga(2, 2, 0x80808080));
  DiffuseMap* plain = Load<DiffuseMap>(PackMap({"plain"}));
  DiffuseMap* leaf = Load<DiffuseMap>(PackMap({"leaf.tga"}));
  // A name without an extension gets an opaque format, while .tga gets one with alpha.
  EXPECT_EQ(D3DFMT_X8R8G8B8, TopLevel(plain->m_Textures[0]).Format);
  EXPECT_EQ(D3DFMT_A8R8G8B8, TopLevel(leaf->m_Textures[0]).Format);
}

TEST_F(TextureMapsTest, FormatListsFallBack) {
  using Platform::D3D9Testing::RefuseTextureFormats;
  EXPECT_EQ(D3DFMT_A8R8G8B8, ChooseAlphaFormat(device_));
  EXPECT_EQ(D3DFMT_X8R8G8B8, ChooseOpaqueFormat(device_));
  // Refusing the first choice of each list shows the next one.
  RefuseTextureFormats({D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8});
  EXPECT_EQ(D3DFMT_A8R3G3B2, ChooseAlphaFormat(device_));
  EXPECT_EQ(D3DFMT_R8G8B8, ChooseOpaqueFormat(device_));
  // The alpha list on a 32-bit display holds these three formats. With all of them refused the
  // function returns UNKNOWN, which a caller has to expect.
  RefuseTextureFormats({D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4});
  EXPECT_EQ(D3DFMT_UNKNOWN, ChooseAlphaFormat(device_));
}

class SixteenBitTextureMapsTest : public TextureMapsTest {
 protected:
  void SetUp() override {
    // Skips the SetUp of TextureMapsTest on purpose, since that would create a 32-bit device, and
    // repeats the rest of it. The inherited TearDown writes saved_ back to the global, so it must
    // be filled here as well.
    SoftwareDeviceTest::SetUp();
    CreateDevice(D3DFMT_R5G6B5);
    scene_ = std::make_unique<Scene>(device_);
    saved_ = g_TextureMipLevels;
    g_TextureMipLevels = {1, 1, 1, 1};
  }
};

TEST_F(SixteenBitTextureMapsTest, FormatListsFallBack) {
  using Platform::D3D9Testing::RefuseTextureFormats;
  // On a 16-bit display A4R4G4B4 comes first and A8R3G3B2 second, and the opaque list falls back
  // to R5G6B5 instead of R8G8B8.
  EXPECT_EQ(D3DFMT_A4R4G4B4, ChooseAlphaFormat(device_));
  EXPECT_EQ(D3DFMT_X8R8G8B8, ChooseOpaqueFormat(device_));
  RefuseTextureFormats({D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8});
  EXPECT_EQ(D3DFMT_A8R3G3B2, ChooseAlphaFormat(device_));
  EXPECT_EQ(D3DFMT_R5G6B5, ChooseOpaqueFormat(device_));

  AddImage("mask.jpg", Tga(2, 2, 0xFF808080));
  AddImage("lit.jpg", Tga(2, 2, 0xFF808080));
  // From here the formats are checked on textures loaded through maps, not just on the choosing
  // functions.
  RefuseTextureFormats({D3DFMT_A4R4G4B4});
  DiffuseAlphaMap* mask = Load<DiffuseAlphaMap>(PackMap({"mask.jpg"}));
  EXPECT_EQ(D3DFMT_A8R3G3B2, TopLevel(mask->m_Textures[0]).Format);
  RefuseTextureFormats({D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4});
  LightMap* light = Load<LightMap>(PackMap({"lit.jpg"}));
  EXPECT_EQ(D3DFMT_R5G6B5, TopLevel(light->m_Textures[0]).Format);
}

TEST_F(TextureMapsTest, DiffuseColoursMergeIntoTheAlphaImage) {
  AddImage("bark.tga", Tga(2, 2, 0xFF102030));
  AddImage("bark_mask.jpg", Tga(2, 2, 0xFF646464));
  AddImage("small_mask.jpg", Tga(1, 1, 0xFF646464));
  DiffuseMap* diffuse = Load<DiffuseMap>(PackMap({"bark.tga"}));
  // Done by hand because Load has no way to pass the diffuse map. That map stays valid while maps_
  // grows, as only the owning pointers move.
  maps_.emplace_back(new DiffuseAlphaMap);
  DiffuseAlphaMap* merged = static_cast<DiffuseAlphaMap*>(maps_.back().get());
  DiffuseAlphaMap::LoadWithDiffuse(merged, PackMap({"bark_mask.jpg"}), images_, scene_.get(), diffuse);
  EXPECT_EQ("bark.tgabark_mask.jpg", merged->m_Name);
  // Colour comes from bark.tga and alpha from the mask, whose three channels of 0x64 average to
  // 0x64. The result is cached under both names joined, so the same mask over another diffuse
  // image gets its own entry.
  EXPECT_EQ(0x64102030u, FirstPixel(merged->m_Textures[0]));
  EXPECT_EQ(1u, scene_->GetTextureCache().count({"bark.tgabark_mask.jpg", 7}));

  NewLog();
  maps_.emplace_back(new DiffuseAlphaMap);
  DiffuseAlphaMap* mismatched = static_cast<DiffuseAlphaMap*>(maps_.back().get());
  DiffuseAlphaMap::LoadWithDiffuse(mismatched, PackMap({"small_mask.jpg"}), images_, scene_.get(), diffuse);
  EXPECT_NE(std::string::npos,
            NewLog().find("Can't combine two textures: 'bark.tgasmall_mask.jpg' and 'bark.tga'. "
                                    "There are have different sizes: (1, 1) and (2, 2).\n"));
}

TEST_F(TextureMapsTest, SevenImageEnvironmentMapSharesItsCube) {
  const char* names[] = {"flat.jpg", "px.jpg", "nx.jpg", "py.jpg", "ny.jpg", "pz.jpg", "nz.jpg"};
  // Image 0 is the flat fallback and images 1 to 6 are the cube faces in Direct3D order, +X, -X,
  // +Y, -Y, +Z, -Z. The blue value is 0x10 times the image number, so a face in the wrong place
  // can be told by its colour.
  for (int i = 0; i < 7; ++i) AddImage(names[i], Tga(4, 4, 0xFF000000u | (i * 0x10)));
  ScenePack::TextureMap packMap =
      PackMap({"flat.jpg", "px.jpg", "nx.jpg", "py.jpg", "ny.jpg", "pz.jpg", "nz.jpg"}, 4, 4);
  EnvironmentMap* first = Load<EnvironmentMap>(packMap);
  ASSERT_NE(nullptr, first->m_pCube.Get());
  EXPECT_TRUE(first->m_bCubeComplete);
  ASSERT_EQ(1u, first->m_Textures.size());  // the flat fallback only
  EXPECT_EQ(first->m_pCube.Get(), first->GetTexture());
  IDirect3DCubeTexture9* listed = nullptr;
  // The cube is listed under the name of the first image, and only that name is needed to find it.
  ASSERT_TRUE(CubeTextureCache::Instance().Find("flat.jpg", &listed));
  EXPECT_EQ(first->m_pCube.Get(), listed);

  // Face +Y (image 4, index 3) holds its colour.
  IDirect3DSurface9* face = nullptr;
  ASSERT_EQ(D3D_OK, first->m_pCube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_Y, 0, &face));
  D3DLOCKED_RECT locked;
  face->LockRect(&locked, nullptr, D3DLOCK_READONLY);
  // Masks out the blue byte: image 3 was filled with 3 x 0x10 = 0x30.
  EXPECT_EQ(0x30u, *static_cast<DWORD*>(locked.pBits) & 0xFF);
  face->UnlockRect();
  face->Release();

  // other.jpg was never added, so a complete cube can only come from the shared list.
  EnvironmentMap* second = Load<EnvironmentMap>(PackMap({"flat.jpg", "other.jpg"}, 4, 4));
  EXPECT_EQ(first->m_pCube.Get(), second->m_pCube.Get());
  EXPECT_TRUE(second->m_bCubeComplete);
  EXPECT_EQ(first->m_Textures[0], second->m_Textures[0]);
  // A cube is looked up by a direction, so the reflection vector is passed on with three
  // components.
  EXPECT_EQ(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, second->GetTexCoordIndex());
  EXPECT_EQ(D3DTTFF_COUNT3, second->GetTextureTransformFlags());
}

TEST_F(TextureMapsTest, EnvironmentMapWithoutCubeUsesTheSphereMap) {
  AddImage("sky.jpg", Tga(4, 4, 0xFF808080));
  EnvironmentMap* map = Load<EnvironmentMap>(PackMap({"sky.jpg"}, 4, 4));
  // One image: the flat texture and face 0 of a cube that is never complete.
  ASSERT_NE(nullptr, map->m_pCube.Get());
  EXPECT_FALSE(map->m_bCubeComplete);
  IDirect3DCubeTexture9* listed = nullptr;
  // A cube with missing faces must not be listed, or another map would pick it up as complete.
  EXPECT_FALSE(CubeTextureCache::Instance().Find("sky.jpg", &listed));

  // A face image whose cube cannot be made.
  EnvironmentMap failing;
  NewLog();
  Platform::D3D9Testing::FailNext(Platform::D3D9Testing::Fault::CreateResource, E_OUTOFMEMORY);
  const std::string& bytes = images_["sky.jpg"]->data();
  // Image 1 of 2 is a face rather than the flat texture, so the failing creation is that of the
  // cube.
  const TextureLoadRequest request{4, 4, "sky.jpg", 2, 1, 0};
  EXPECT_EQ(nullptr, failing.CreateTexture(device_, bytes.data(), static_cast<unsigned>(bytes.size()), request));
  EXPECT_NE(std::string::npos, NewLog().find("Warning: Can't create cube environment map!\n"));
  // The flag reads true although there is no cube, so it has to be checked together with the
  // pointer.
  EXPECT_TRUE(failing.m_bCubeComplete);
  EXPECT_EQ(nullptr, failing.m_pCube.Get());

  failing.AddTexture(map->m_Textures[0]);
  failing.Update();
  // Maps a camera-space normal from -1..1 to texture coordinates in 0..1: u = 0.5x + 0.5 and v =
  // -0.5y + 0.5. For example, x = -1 gives u = 0 and y = 1 gives v = 0, the top edge.
  const D3DXMATRIX sphere(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
  EXPECT_EQ(sphere, failing.m_TextureTransform);
  EXPECT_EQ(D3DTSS_TCI_CAMERASPACENORMAL, failing.GetTexCoordIndex());
  EXPECT_EQ(D3DTTFF_COUNT2, failing.GetTextureTransformFlags());
  EXPECT_EQ(map->m_Textures[0], failing.GetTexture());
}

TEST_F(TextureMapsTest, FrameIndexAndAnimationDefaults) {
  DiffuseMap map;
  EXPECT_EQ(0, map.GetFrameIndex());
  EXPECT_EQ(0, map.GetTextureTransformFlags());
  // Made-up addresses: they are only compared, so nothing here may call into them.
  IDirect3DBaseTexture9* fake[3] = {reinterpret_cast<IDirect3DBaseTexture9*>(0x10),
                                    reinterpret_cast<IDirect3DBaseTexture9*>(0x20),
                                    reinterpret_cast<IDirect3DBaseTexture9*>(0x30)};
  for (IDirect3DBaseTexture9* t : fake) map.AddTexture(t);
  map.SetFrameRate(10.0f);
  Advance(0.45);
  // 0.45 s at 10 frames per second is 4.5, so frame 4, and 4 mod 3 textures gives index 1.
  // Stopping in the middle of a frame keeps float rounding from changing the result.
  EXPECT_EQ(1, map.GetFrameIndex());
  EXPECT_EQ(fake[1], map.GetTexture());
  // A fixed frame takes precedence over the running animation.
  map.m_nFixedFrame = 2;
  EXPECT_EQ(fake[2], map.GetTexture());
  // Emptied before the map is destroyed, so that its destructor finds no made-up pointer.
  map.m_Textures.clear();
}

// The maps, the cube list and the scene each give back the references they
// took: once all are gone the test's own reference is the last one.
TEST_F(TextureMapsTest, MapsTheSceneAndTheCubeListGiveEveryTextureBack) {
  const char* names[] = {"flat.jpg", "px.jpg", "nx.jpg", "py.jpg", "ny.jpg", "pz.jpg", "nz.jpg"};
  for (int i = 0; i < 7; ++i) AddImage(names[i], Tga(4, 4, 0xFF000000u | (i * 0x10)));
  AddImage("wall.jpg", Tga(2, 2, 0xFF808080));
  DiffuseMap* diffuse = Load<DiffuseMap>(PackMap({"wall.jpg"}));
  AlphaMap* alpha = Load<AlphaMap>(PackMap({"wall.jpg"}));
  EnvironmentMap* cube = Load<EnvironmentMap>(
      PackMap({"flat.jpg", "px.jpg", "nx.jpg", "py.jpg", "ny.jpg", "pz.jpg", "nz.jpg"}, 4, 4));
  // Takes the cube from the list, so the cube has one more holder whose reference must come back.
  EnvironmentMap* shared = Load<EnvironmentMap>(PackMap({"flat.jpg"}, 4, 4));
  ASSERT_NE(nullptr, cube->m_pCube.Get());
  EXPECT_EQ(cube->m_pCube.Get(), shared->m_pCube.Get());
  ASSERT_EQ(1u, diffuse->m_Textures.size());
  ASSERT_EQ(1u, alpha->m_Textures.size());
  std::vector<IDirect3DBaseTexture9*> textures = {diffuse->m_Textures[0], alpha->m_Textures[0],
                                                  cube->m_Textures.at(0), cube->m_pCube.Get()};
  // An extra reference keeps each texture alive after its owners are gone, so that the final
  // Release can still report a count.
  for (IDirect3DBaseTexture9* texture : textures) texture->AddRef();

  maps_.clear();
  CubeTextureCache::Instance().Clear();
  // The count of 3 is the scene's cache, the test's own reference and the one this call adds,
  // which the next line takes back.
  EXPECT_EQ(3u, textures[0]->AddRef()) << "the scene's cache and the test hold the flat texture";
  textures[0]->Release();
  scene_.reset();
  // A result of 0 means the test held the last reference; anything higher shows that an owner kept
  // one.
  for (IDirect3DBaseTexture9* texture : textures) EXPECT_EQ(0u, texture->Release());
}

}  // namespace
