// The DirectX diagnostics provider of the simulated machine: its root holds
// "DxDiag_DisplayDevices" with one container per adapter of the display
// description ("szKeyDeviceID", "szDescription", "szDisplayMemoryEnglish").
#include <dxdiag.h>
#include <windows.h>

#include <platform/display.h>

#include "com/ComObject.h"
#include "com/WideText.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Answers DirectX diagnostics queries from a tree of names and texts built out of the display
// description. A static object registers CreateProvider for the provider's class id, which makes
// Provider objects on request. Initialize must succeed first, because it builds the tree that
// GetRootContainer then wraps in a Container. Containers hold no data of their own: they share
// ownership of a Node, and GetChildContainer wraps deeper nodes in new Containers. Nodes are not
// changed once BuildTree has returned, so Containers can share them freely.
extern "C" const CLSID CLSID_DxDiagProvider = {
    0xA65B8071, 0x3BFE, 0x4213, {0x9A, 0x5B, 0x49, 0x1D, 0xA4, 0x46, 0x1C, 0xA7}};
extern "C" const IID IID_IDxDiagProvider = {0x9C6B4CB0, 0x23F8, 0x49CC, {0xA3, 0xED, 0x45, 0xA5, 0x50, 0x00, 0xA6, 0xD2}};
extern "C" const IID IID_IDxDiagContainer = {
    0x7D0F462F, 0x4064, 0x4862, {0xBC, 0x7F, 0x93, 0x3E, 0x50, 0x58, 0xC1, 0x0F}};

namespace Platform {
namespace {

struct Node {
  // A vector rather than a map, since callers enumerate children by index and need a stable order.
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> children;
  std::vector<std::pair<std::string, std::string>> properties;  // all texts
};

std::shared_ptr<Node> BuildTree() {
  auto root = std::make_shared<Node>();
  auto displays = std::make_shared<Node>();
  const DisplayDescription description = GetDisplayDescription();
  for (size_t i = 0; i < description.adapters.size(); ++i) {
    const DisplayAdapter& adapter = description.adapters[i];
    // Mirroring drivers are left out, so the loop index can run ahead of the number of containers
    // added.
    if (adapter.mirroringDriver) continue;
    auto device = std::make_shared<Node>();
    // The memory text is whole megabytes, rounded down: 536870912 bytes gives "512 MB".
    device->properties = {
        {"szDescription", adapter.description},
        {"szDeviceName", adapter.deviceName},
        {"szKeyDeviceID", adapter.pnpDeviceId},
        {"szDisplayMemoryEnglish", std::to_string(adapter.memoryBytes / 1048576) + " MB"},
    };
    // Named by the containers added so far, not by i, to keep the names dense: if the second of
    // three adapters is skipped, the others become "0" and "1".
    displays->children.emplace_back(std::to_string(displays->children.size()), device);
  }
  root->children.emplace_back("DxDiag_DisplayDevices", displays);
  return root;
}

HRESULT CopyName(const std::string& name, LPWSTR out, DWORD capacity) {
  const std::u16string wide = WideFromUtf8(name);
  // The capacity counts wide characters including the terminator, so the name "0" needs 2. A short
  // buffer is refused whole, never filled with a truncated name.
  if (!out || wide.size() + 1 > capacity) return E_INVALIDARG;
  std::copy(wide.begin(), wide.end(), out);
  out[wide.size()] = 0;
  return S_OK;
}

class Container : public ComObject<IDxDiagContainer> {
 public:
  explicit Container(std::shared_ptr<Node> node) : ComObject(IID_IDxDiagContainer), node_(std::move(node)) {}

  HRESULT STDMETHODCALLTYPE GetNumberOfChildContainers(DWORD* pdwCount) override {
    if (!pdwCount) return E_INVALIDARG;
    *pdwCount = static_cast<DWORD>(node_->children.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumChildContainerNames(DWORD dwIndex, LPWSTR pwszContainer, DWORD cch) override {
    if (dwIndex >= node_->children.size()) return E_INVALIDARG;
    return CopyName(node_->children[dwIndex].first, pwszContainer, cch);
  }
  // Walks a dotted path down from this node, one name per round. For "DxDiag_DisplayDevices.0" the
  // dot is at 21, so the first round looks up the part before it and the second starts at 22 with
  // "0". An unmatched name leaves node null, which ends the loop and returns E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE GetChildContainer(LPCWSTR pwszContainer, IDxDiagContainer** ppInstance) override {
    if (!pwszContainer || !ppInstance) return E_INVALIDARG;
    *ppInstance = nullptr;
    std::shared_ptr<Node> node = node_;
    std::string path = Utf8FromWide(pwszContainer);
    size_t start = 0;
    while (node) {
      size_t dot = path.find('.', start);
      const std::string name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      std::shared_ptr<Node> next;
      for (const auto& child : node->children)
        if (child.first == name) next = child.second;
      node = next;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    if (!node) return E_INVALIDARG;
    *ppInstance = new Container(node);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNumberOfProps(DWORD* pdwCount) override {
    if (!pdwCount) return E_INVALIDARG;
    *pdwCount = static_cast<DWORD>(node_->properties.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumPropNames(DWORD dwIndex, LPWSTR pwszPropName, DWORD cch) override {
    if (dwIndex >= node_->properties.size()) return E_INVALIDARG;
    return CopyName(node_->properties[dwIndex].first, pwszPropName, cch);
  }
  HRESULT STDMETHODCALLTYPE GetProp(LPCWSTR pwszPropName, VARIANT* pvarProp) override {
    if (!pwszPropName || !pvarProp) return E_INVALIDARG;
    const std::string name = Utf8FromWide(pwszPropName);
    for (const auto& property : node_->properties) {
      if (property.first == name) {
        // Frees whatever the VARIANT held before it is overwritten, so the caller must have
        // initialized it.
        VariantClear(pvarProp);
        pvarProp->vt = VT_BSTR;
        // The caller owns this string and frees it with VariantClear.
        pvarProp->bstrVal = SysAllocString(WideFromUtf8(property.second).c_str());
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

 private:
  std::shared_ptr<Node> node_;
};

class Provider : public ComObject<IDxDiagProvider> {
 public:
  Provider() : ComObject(IID_IDxDiagProvider) {}

  HRESULT STDMETHODCALLTYPE Initialize(DXDIAG_INIT_PARAMS* pParams) override {
    if (!pParams || pParams->dwSize != sizeof(DXDIAG_INIT_PARAMS)) return E_INVALIDARG;
    if (pParams->dwDxDiagHeaderVersion != DXDIAG_DX9_SDK_VERSION) return E_INVALIDARG;
    // A repeated call builds a fresh tree; Containers handed out earlier keep the old one alive
    // through their shared pointers.
    root_ = BuildTree();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRootContainer(IDxDiagContainer** ppInstance) override {
    if (!ppInstance) return E_INVALIDARG;
    *ppInstance = nullptr;
    if (!root_) return CO_E_NOTINITIALIZED;
    *ppInstance = new Container(root_);
    return S_OK;
  }

 private:
  std::shared_ptr<Node> root_;
};

HRESULT CreateProvider(REFIID riid, void** ppv) {
  Provider* provider = new Provider;
  HRESULT hr = provider->QueryInterface(riid, ppv);
  // Drops the reference held since creation. After a successful query the caller's own reference
  // keeps the provider alive; after a failed one the provider goes away here.
  provider->Release();
  return hr;
}

// Its constructor runs during static initialization, so the class is registered before main
// starts.
struct DxDiagRegistration {
  DxDiagRegistration() { RegisterComClass(CLSID_DxDiagProvider, CreateProvider); }
} g_dxDiagRegistration;

}  // namespace
}  // namespace Platform
