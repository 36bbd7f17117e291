// BSTR strings (length-prefixed) and VARIANT clean-up.
#include <oleauto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (static_cast<size_t>(ui) + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  block[0] = ui * sizeof(OLECHAR);
  BSTR text = reinterpret_cast<BSTR>(block + 1);
  if (strIn) {
    std::memcpy(text, strIn, ui * sizeof(OLECHAR));
  } else {
    std::memset(text, 0, ui * sizeof(OLECHAR));
  }
  text[ui] = 0;
  return text;
}

extern "C" BSTR WINAPI SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  UINT length = 0;
  while (psz[length]) ++length;
  return SysAllocStringLen(psz, length);
}

extern "C" void WINAPI SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(reinterpret_cast<uint32_t*>(bstrString) - 1);
}

extern "C" UINT WINAPI SysStringLen(BSTR pbstr) {
  return pbstr ? reinterpret_cast<uint32_t*>(pbstr)[-1] / sizeof(OLECHAR) : 0;
}

extern "C" void WINAPI VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  std::memset(pvarg, 0, sizeof(*pvarg));
  pvarg->vt = VT_EMPTY;
}

extern "C" HRESULT WINAPI VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
  if (pvarg->vt == VT_UNKNOWN && pvarg->punkVal) pvarg->punkVal->Release();
  VariantInit(pvarg);
  return S_OK;
}
