// BSTR strings (length-prefixed), one-dimensional SAFEARRAYs and VARIANT
// clean-up.
#include <oleauto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Allocates and frees length-prefixed strings, builds one-dimensional arrays of small integers,
// and empties variants that hold such values. A string's block starts with its byte count and the
// caller gets the address just after it, so freeing and measuring step back by one uint32_t. Three
// two-byte characters store 6 in the prefix. Array functions share the bounds and lock count in
// the SAFEARRAY, and VariantClear hands strings and arrays to their own release functions.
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

// Null stays null, while an empty text yields a real zero-length BSTR that must be freed.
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
  // Reads the stored byte count instead of scanning, so embedded nulls are counted.
  return pbstr ? reinterpret_cast<uint32_t*>(pbstr)[-1] / sizeof(OLECHAR) : 0;
}

// Overwrites without releasing anything; a variant that already owns something needs VariantClear.
extern "C" void WINAPI VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  std::memset(pvarg, 0, sizeof(*pvarg));
  pvarg->vt = VT_EMPTY;
}

extern "C" HRESULT WINAPI VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
  if (pvarg->vt == VT_UNKNOWN && pvarg->punkVal) pvarg->punkVal->Release();
  if ((pvarg->vt & VT_ARRAY) && pvarg->parray) SafeArrayDestroy(pvarg->parray);
  // Leaves the variant empty, so clearing it again releases nothing twice.
  VariantInit(pvarg);
  return S_OK;
}

namespace {

// 0 marks an unsupported element type, which SafeArrayCreateVector refuses.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2: return 2;
    case VT_I4:
    case VT_UI4: return 4;
    default: return 0;
  }
}

}  // namespace

extern "C" SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  const ULONG size = ElementSize(vt);
  if (size == 0) return nullptr;
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!array) return nullptr;
  // Requests at least one element because calloc may return null for zero, which would look like a
  // failed allocation.
  array->pvData = std::calloc(cElements ? cElements : 1, size);
  if (!array->pvData) {
    std::free(array);
    return nullptr;
  }
  array->cDims = 1;
  array->cbElements = size;
  array->rgsabound[0] = {cElements, lLbound};
  return array;
}

extern "C" HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  // A caller still between SafeArrayAccessData and SafeArrayUnaccessData holds a pointer into
  // pvData.
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  std::free(psa->pvData);
  std::free(psa);
  return S_OK;
}

extern "C" HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[0].lLbound;
  return S_OK;
}

// The upper bound is inclusive: lower bound 1 with 3 elements gives 3, and an empty array with
// lower bound 0 gives -1.
extern "C" HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plUbound = psa->rgsabound[0].lLbound + static_cast<LONG>(psa->rgsabound[0].cElements) - 1;
  return S_OK;
}

extern "C" HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  // Computed in 64 bits so that extreme bounds cannot overflow. With lower bound 1, index 3 is
  // element 2.
  const LONGLONG index = static_cast<LONGLONG>(rgIndices[0]) - psa->rgsabound[0].lLbound;
  if (index < 0 || index >= static_cast<LONGLONG>(psa->rgsabound[0].cElements)) return DISP_E_BADINDEX;
  std::memcpy(pv, static_cast<const char*>(psa->pvData) + index * psa->cbElements, psa->cbElements);
  return S_OK;
}

extern "C" HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  // Must be balanced by SafeArrayUnaccessData, or SafeArrayDestroy keeps refusing.
  ++psa->cLocks;
  *ppvData = psa->pvData;
  return S_OK;
}

extern "C" HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}
