/*
 * Stores the description of the machine's display adapters as a JSON file under the machine root,
 * and maps adapter numbers to monitor handles and back. Nothing is cached: each
 * GetDisplayDescription reads the file again, so a change made by SetDisplayDescription shows at
 * the next read. A file that is missing or can't be used leads to a built-in description with one
 * adapter. Reader and writer are tied together only by the key names, so a new field has to be
 * added to both.
 */
#include <platform/display.h>
#include <platform/paths.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace Platform {

namespace {

// These are the numeric values of the D3DFORMAT entries; the Direct3D side casts a mode's format
// straight to that enum.
const DWORD kFormatR5G6B5 = 23;
const DWORD kFormatX8R8G8B8 = 22;
const uintptr_t kMonitorHandleBase = 0x4D4F0000;

std::string DescriptionPath() { return MachineRoot() + "/Hardware/display.json"; }

nlohmann::json ModeToJson(const DisplayMode& m) {
  return {{"width", m.width}, {"height", m.height}, {"refreshRate", m.refreshRate}, {"format", m.format}};
}

// A missing key takes the default given here, for example 60 Hz. A value of the wrong type throws,
// which GetDisplayDescription catches.
DisplayMode ModeFromJson(const nlohmann::json& j) {
  DisplayMode m;
  m.width = j.value("width", 0u);
  m.height = j.value("height", 0u);
  m.refreshRate = j.value("refreshRate", 60u);
  m.format = j.value("format", kFormatX8R8G8B8);
  return m;
}

// Leaves the field alone when the key is missing, so the struct's own default stays. This lets a
// short file set just a few values.
template <class T>
void Read(const nlohmann::json& j, const char* key, T& field) {
  if (j.contains(key)) field = j.at(key).get<T>();
}

}  // namespace

std::vector<DisplayMode> DefaultDisplayModes() {
  static const UINT sizes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864},
                                  {1280, 720},  {1280, 768},  {1280, 800},  {1280, 960},
                                  {1280, 1024}, {1360, 768},  {1366, 768},  {1440, 900},
                                  {1600, 900},  {1600, 1200}, {1680, 1050}, {1920, 1080}};
  std::vector<DisplayMode> modes;
  // 16 sizes, 2 rates and 2 formats make 64 modes, with all the R5G6B5 ones first.
  for (DWORD format : {kFormatR5G6B5, kFormatX8R8G8B8}) {
    for (const auto& size : sizes) {
      for (UINT rate : {60u, 75u}) modes.push_back({size[0], size[1], rate, format});
    }
  }
  return modes;
}

DisplayDescription DefaultDisplayDescription() {
  DisplayDescription description;
  description.adapters.emplace_back();
  description.adapters[0].modes = DefaultDisplayModes();
  return description;
}

DisplayDescription GetDisplayDescription() {
  std::ifstream in(DescriptionPath());
  if (!in) return DefaultDisplayDescription();
  // With false as the last argument a syntax error doesn't throw but gives a discarded value,
  // which the next test catches.
  nlohmann::json root = nlohmann::json::parse(in, nullptr, false);
  if (root.is_discarded() || !root.contains("adapters") || !root["adapters"].is_array() ||
      root["adapters"].empty()) {
    return DefaultDisplayDescription();
  }
  DisplayDescription description;
  for (const auto& j : root["adapters"]) {
    DisplayAdapter a;
    // One value of the wrong type drops the whole file, adapters already read included, so callers
    // never get a mix of file and defaults.
    try {
      Read(j, "description", a.description);
      Read(j, "driver", a.driver);
      Read(j, "deviceName", a.deviceName);
      Read(j, "vendorId", a.vendorId);
      Read(j, "deviceId", a.deviceId);
      Read(j, "subSysId", a.subSysId);
      Read(j, "revision", a.revision);
      Read(j, "driverVersion", a.driverVersion);
      Read(j, "whqlLevel", a.whqlLevel);
      Read(j, "pnpDeviceId", a.pnpDeviceId);
      Read(j, "memoryBytes", a.memoryBytes);
      Read(j, "attachedToDesktop", a.attachedToDesktop);
      Read(j, "primary", a.primary);
      Read(j, "mirroringDriver", a.mirroringDriver);
      Read(j, "monitorName", a.monitorName);
      Read(j, "monitorDescription", a.monitorDescription);
      Read(j, "monitorHardwareId", a.monitorHardwareId);
      Read(j, "monitorFriendlyName", a.monitorFriendlyName);
      Read(j, "monitorActive", a.monitorActive);
      Read(j, "desktopLeft", a.desktopLeft);
      Read(j, "desktopTop", a.desktopTop);
      if (j.contains("desktopMode")) a.desktopMode = ModeFromJson(j["desktopMode"]);
      if (j.contains("modes")) {
        for (const auto& m : j["modes"]) a.modes.push_back(ModeFromJson(m));
      }
      // An adapter with no modes listed gets the standard ones, so no adapter leaves here with an
      // empty list.
      if (a.modes.empty()) a.modes = DefaultDisplayModes();
      Read(j, "masterAdapter", a.masterAdapter);
      Read(j, "pow2Textures", a.pow2Textures);
      Read(j, "streamOffset", a.streamOffset);
      Read(j, "vertexShaderVersion", a.vertexShaderVersion);
      Read(j, "pixelShaderVersion", a.pixelShaderVersion);
    } catch (const nlohmann::json::exception&) {
      return DefaultDisplayDescription();
    }
    description.adapters.push_back(a);
  }
  // Unlike the adapter values, a wrong type here is passed over and the default kept.
  if (root.contains("direct3D9") && root["direct3D9"].is_boolean()) {
    description.direct3D9 = root["direct3D9"].get<bool>();
  }
  return description;
}

void SetDisplayDescription(const DisplayDescription& description) {
  std::error_code error;
  const std::string path = DescriptionPath();
  // An empty adapter list means "back to the defaults": with the file gone, the next read returns
  // the built-in description. The direct3D9 flag passed along is not kept.
  if (description.adapters.empty()) {
    std::filesystem::remove(path, error);
    return;
  }
  nlohmann::json adapters = nlohmann::json::array();
  for (const DisplayAdapter& a : description.adapters) {
    nlohmann::json modes = nlohmann::json::array();
    for (const DisplayMode& m : a.modes) modes.push_back(ModeToJson(m));
    adapters.push_back({{"description", a.description},
                        {"driver", a.driver},
                        {"deviceName", a.deviceName},
                        {"vendorId", a.vendorId},
                        {"deviceId", a.deviceId},
                        {"subSysId", a.subSysId},
                        {"revision", a.revision},
                        {"driverVersion", a.driverVersion},
                        {"whqlLevel", a.whqlLevel},
                        {"pnpDeviceId", a.pnpDeviceId},
                        {"memoryBytes", a.memoryBytes},
                        {"attachedToDesktop", a.attachedToDesktop},
                        {"primary", a.primary},
                        {"mirroringDriver", a.mirroringDriver},
                        {"monitorName", a.monitorName},
                        {"monitorDescription", a.monitorDescription},
                        {"monitorHardwareId", a.monitorHardwareId},
                        {"monitorFriendlyName", a.monitorFriendlyName},
                        {"monitorActive", a.monitorActive},
                        {"desktopLeft", a.desktopLeft},
                        {"desktopTop", a.desktopTop},
                        {"desktopMode", ModeToJson(a.desktopMode)},
                        {"modes", modes},
                        {"masterAdapter", a.masterAdapter},
                        {"pow2Textures", a.pow2Textures},
                        {"streamOffset", a.streamOffset},
                        {"vertexShaderVersion", a.vertexShaderVersion},
                        {"pixelShaderVersion", a.pixelShaderVersion}});
  }
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  // Written beside and renamed, so a reader never sees half a file.
  const std::string temp = path + ".tmp";
  {
    // The block closes the stream, and so flushes it, before the rename below puts the file in
    // place.
    std::ofstream out(temp, std::ios::trunc);
    out << nlohmann::json{{"adapters", adapters}, {"direct3D9", description.direct3D9}}.dump(2);
  }
  std::filesystem::rename(temp, path, error);
}

HMONITOR DisplayMonitorHandle(UINT adapter) {
  return reinterpret_cast<HMONITOR>(kMonitorHandleBase + adapter);
}

int DisplayAdapterOfMonitor(HMONITOR monitor) {
  uintptr_t value = reinterpret_cast<uintptr_t>(monitor);
  // Handles cover 256 adapters, so 0x4D4F0002 gives 2, while null and 0x4D4F0100 give -1. The
  // number isn't compared with how many adapters there are, which is left to the caller.
  if (value < kMonitorHandleBase || value >= kMonitorHandleBase + 0x100) return -1;
  return static_cast<int>(value - kMonitorHandleBase);
}

}  // namespace Platform
