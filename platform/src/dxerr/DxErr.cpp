// DirectX error-name lookup: names and descriptions of the results the
// system logs.
#include <dxerr.h>

namespace {

// Maps a result code to a symbolic name and a sentence of description through one constant table.
// Small constexpr helpers compose the codes from a family prefix and a decimal number, so the rows
// can carry the numbers used in the SDK headers. Both exported functions go through Find, and they
// differ only in the field they return and in the text they fall back to. Nothing here is written
// at run time, so lookups need no locking and no setup call.
struct ResultName {
  HRESULT result;
  const char* name;
  const char* description;
};

// Builds a Direct3D failure code. The low 16 bits of the prefix are zero, so the OR works as an
// addition as long as the code lies between 0 and 65535; a larger one would corrupt the prefix.
// The top bit is set, which is what marks a failed HRESULT. Example: 2152 is 0x868, giving
// 0x88760868, D3DERR_DEVICELOST.
constexpr HRESULT D3dError(int code) { return static_cast<HRESULT>(0x88760000u | code); }
// The same family with the top bit clear, so SUCCEEDED holds for the result. Example: 2159 is
// 0x86F, giving 0x0876086F. Using D3dError for such a row would make the lookup miss the real
// status value.
constexpr HRESULT D3dStatus(int code) { return static_cast<HRESULT>(0x08760000u | code); }
// DirectSound failures differ from the Direct3D ones in the prefix, so equal numbers in the two
// families stay apart: 120 gives 0x88780078 here and 0x88760078 from D3dError.
constexpr HRESULT DsError(int code) { return static_cast<HRESULT>(0x88780000u | code); }
// Success codes of the DirectSound family. Number 10 occurs in both forms: 0x0878000A is
// DS_NO_VIRTUALIZATION, while 0x8878000A is DSERR_ALLOCATED, and only the top bit tells them
// apart.
constexpr HRESULT DsStatus(int code) { return static_cast<HRESULT>(0x08780000u | code); }
// Wraps a plain Win32 error number the way HRESULT_FROM_WIN32 does for nonzero codes. Error 5
// becomes 0x80070005, the value of E_ACCESSDENIED, and 87 becomes 0x80070057, E_INVALIDARG. A bare
// Win32 number that was not wrapped does not match these rows.
constexpr HRESULT Win32(int code) { return static_cast<HRESULT>(0x80070000u | code); }

// Rows may stand in any order, since Find scans from the top, but each result should appear once:
// with a duplicate, only the upper row would ever be returned. When adding a row, pick the helper
// by both family and severity. The rows are compile-time constants, so the table is ready even for
// calls made from static constructors elsewhere.
const ResultName kNames[] = {
    // Common results
    {static_cast<HRESULT>(0), "S_OK", "The function completed successfully"},
    {1, "S_FALSE", "Call successful, but returned FALSE"},
    {static_cast<HRESULT>(0x80004001u), "E_NOTIMPL", "The function called is not supported at this time"},
    {static_cast<HRESULT>(0x80004002u), "E_NOINTERFACE", "The requested COM interface is not available"},
    {static_cast<HRESULT>(0x80004003u), "E_POINTER", "Invalid pointer"},
    {static_cast<HRESULT>(0x80004004u), "E_ABORT", "Operation aborted"},
    {static_cast<HRESULT>(0x80004005u), "E_FAIL", "An undetermined error occurred"},
    {static_cast<HRESULT>(0x8000FFFFu), "E_UNEXPECTED", "Catastrophic failure"},
    {Win32(5), "E_ACCESSDENIED", "Access is denied"},
    {Win32(6), "E_HANDLE", "Invalid handle"},
    {Win32(14), "E_OUTOFMEMORY", "Ran out of memory"},
    {Win32(87), "E_INVALIDARG", "An invalid parameter was passed to the returning function"},
    {Win32(2), "ERROR_FILE_NOT_FOUND", "The system cannot find the file specified."},
    {Win32(3), "ERROR_PATH_NOT_FOUND", "The system cannot find the path specified."},
    {Win32(8), "ERROR_NOT_ENOUGH_MEMORY", "Not enough storage is available to process this command."},
    {Win32(13), "ERROR_INVALID_DATA", "The data is invalid."},
    {Win32(32), "ERROR_SHARING_VIOLATION", "The process cannot access the file because it is being used by another process."},
    {Win32(50), "ERROR_NOT_SUPPORTED", "The request is not supported."},
    {Win32(122), "ERROR_INSUFFICIENT_BUFFER", "The data area passed to a system call is too small."},
    {Win32(1812), "ERROR_RESOURCE_DATA_NOT_FOUND", "The specified image file did not contain a resource section."},
    {Win32(1813), "ERROR_RESOURCE_TYPE_NOT_FOUND", "The specified resource type cannot be found in the image file."},
    {Win32(1814), "ERROR_RESOURCE_NAME_NOT_FOUND", "The specified resource name cannot be found in the image file."},
    {static_cast<HRESULT>(0x80040110u), "CLASS_E_NOAGGREGATION", "Class does not support aggregation"},
    {static_cast<HRESULT>(0x80040154u), "REGDB_E_CLASSNOTREG", "Class not registered"},
    {static_cast<HRESULT>(0x800401F0u), "CO_E_NOTINITIALIZED", "CoInitialize has not been called."},
    // Direct3D 9
    {D3dError(2072), "D3DERR_WRONGTEXTUREFORMAT", "Wrong texture format"},
    {D3dError(2073), "D3DERR_UNSUPPORTEDCOLOROPERATION", "Unsupported color operation"},
    {D3dError(2074), "D3DERR_UNSUPPORTEDCOLORARG", "Unsupported color arg"},
    {D3dError(2075), "D3DERR_UNSUPPORTEDALPHAOPERATION", "Unsupported alpha operation"},
    {D3dError(2076), "D3DERR_UNSUPPORTEDALPHAARG", "Unsupported alpha arg"},
    {D3dError(2077), "D3DERR_TOOMANYOPERATIONS", "Too many operations"},
    {D3dError(2078), "D3DERR_CONFLICTINGTEXTUREFILTER", "Conflicting texture filter"},
    {D3dError(2079), "D3DERR_UNSUPPORTEDFACTORVALUE", "Unsupported factor value"},
    {D3dError(2081), "D3DERR_CONFLICTINGRENDERSTATE", "Conflicting render state"},
    {D3dError(2082), "D3DERR_UNSUPPORTEDTEXTUREFILTER", "Unsupported texture filter"},
    {D3dError(2086), "D3DERR_CONFLICTINGTEXTUREPALETTE", "Conflicting texture palette"},
    {D3dError(2087), "D3DERR_DRIVERINTERNALERROR", "Driver internal error"},
    {D3dError(2150), "D3DERR_NOTFOUND", "Not found"},
    {D3dError(2151), "D3DERR_MOREDATA", "More data"},
    {D3dError(2152), "D3DERR_DEVICELOST", "Device lost"},
    {D3dError(2153), "D3DERR_DEVICENOTRESET", "Device not reset"},
    {D3dError(2154), "D3DERR_NOTAVAILABLE", "Not available"},
    {D3dError(380), "D3DERR_OUTOFVIDEOMEMORY", "Out of video memory"},
    {D3dError(2155), "D3DERR_INVALIDDEVICE", "Invalid device"},
    {D3dError(2156), "D3DERR_INVALIDCALL", "Invalid call"},
    {D3dError(2157), "D3DERR_DRIVERINVALIDCALL", "Driver invalid call"},
    {D3dError(540), "D3DERR_WASSTILLDRAWING", "Was Still Drawing"},
    {D3dStatus(2159), "D3DOK_NOAUTOGEN", "The call succeeded but there won't be any mipmaps generated"},
    // D3DX 9
    {D3dError(2900), "D3DXERR_CANNOTMODIFYINDEXBUFFER", "Index buffer cannot be modified"},
    {D3dError(2901), "D3DXERR_INVALIDMESH", "Mesh is invalid"},
    {D3dError(2902), "D3DXERR_CANNOTATTRSORT", "Attribute sort (D3DXMESHOPT_ATTRSORT) is not supported as an optimization technique"},
    {D3dError(2903), "D3DXERR_SKINNINGNOTSUPPORTED", "Skinning is not supported"},
    {D3dError(2904), "D3DXERR_TOOMANYINFLUENCES", "Too many influences specified"},
    {D3dError(2905), "D3DXERR_INVALIDDATA", "The data is invalid"},
    {D3dError(2906), "D3DXERR_LOADEDMESHASNODATA", "The mesh has no data"},
    {D3dError(2907), "D3DXERR_DUPLICATENAMEDFRAGMENT", "A fragment with that name already exists"},
    {D3dError(2908), "D3DXERR_CANNOTREMOVELASTITEM", "The last item cannot be deleted"},
    // DirectSound
    {DsStatus(10), "DS_NO_VIRTUALIZATION", "The call succeeded, but we had to substitute the 3D algorithm"},
    {DsError(10), "DSERR_ALLOCATED", "The call failed because resources (such as a priority level) were already being used by another caller"},
    {DsError(30), "DSERR_CONTROLUNAVAIL", "The control (vol, pan, etc.) requested by the caller is not available"},
    {DsError(50), "DSERR_INVALIDCALL", "This call is not valid for the current state of this object"},
    {DsError(70), "DSERR_PRIOLEVELNEEDED", "The caller does not have the priority level required for the function to succeed"},
    {DsError(100), "DSERR_BADFORMAT", "The specified WAVE format is not supported"},
    {DsError(120), "DSERR_NODRIVER", "No sound driver is available for use"},
    {DsError(130), "DSERR_ALREADYINITIALIZED", "This object is already initialized"},
    {DsError(150), "DSERR_BUFFERLOST", "The buffer memory has been lost, and must be restored"},
    {DsError(160), "DSERR_OTHERAPPHASPRIO", "Another app has a higher priority level, preventing this call from succeeding"},
    {DsError(170), "DSERR_UNINITIALIZED", "This object has not been initialized"},
    {DsError(180), "DSERR_BUFFERTOOSMALL", "Tried to create a DSBCAPS_CTRLFX buffer shorter than DSBSIZE_FX_MIN milliseconds"},
    {DsError(190), "DSERR_DS8_REQUIRED", "Attempt to use DirectSound 8 functionality on an older DirectSound object"},
    {DsError(200), "DSERR_SENDLOOP", "A circular loop of send effects was detected"},
    {DsError(210), "DSERR_BADSENDBUFFERGUID", "The GUID specified in an audiopath file does not match a valid MIXIN buffer"},
    {DsError(220), "DSERR_FXUNAVAILABLE", "The effects requested could not be found on the system, or they were found but in the wrong order, or in the wrong hardware/software locations."},
    {DsError(4449), "DSERR_OBJECTNOTFOUND", "The object requested was not found"},
    // DirectDraw (the codes that share a Direct3D value keep the Direct3D name)
    {D3dError(120), "DDERR_INVALIDMODE", "DirectDraw does not support the requested mode"},
    {D3dError(130), "DDERR_INVALIDOBJECT", "DirectDraw received a pointer that was an invalid DIRECTDRAW object."},
    {D3dError(145), "DDERR_INVALIDPIXELFORMAT", "pixel format was invalid as specified"},
    {D3dError(225), "DDERR_NOEXCLUSIVEMODE", "Operation requires the application to have exclusive mode but the application does not have exclusive mode."},
    {D3dError(430), "DDERR_SURFACEBUSY", "Access to this surface is being refused because the surface is already locked by another thread."},
    {D3dError(450), "DDERR_SURFACELOST", "Access to this surface is being refused because the surface memory is gone."},
    {D3dError(581), "DDERR_EXCLUSIVEMODEALREADYSET", "An attempt was made to set the cooperative level when it was already set to exclusive."},
};

// Compares the whole 32-bit value, severity and family included, and returns a pointer into the
// static table, or null when no row matches. Both callers have to handle the null.
const ResultName* Find(HRESULT hr) {
  for (const ResultName& entry : kNames) {
    if (entry.result == hr) return &entry;
  }
  return nullptr;
}

}  // namespace

// The result is never null, so it can go straight into a format string. It points to a string
// literal that lives as long as the program; the caller must neither free nor modify it. Unlisted
// codes all give the same text, so log the number as well if it matters.
const char* WINAPI DXGetErrorStringA(HRESULT hr) {
  const ResultName* entry = Find(hr);
  return entry ? entry->name : "Unknown";
}

// Same lookup and same lifetime as the name, but the fallback text differs: an unlisted code gives
// "n/a" here and "Unknown" there.
const char* WINAPI DXGetErrorDescriptionA(HRESULT hr) {
  const ResultName* entry = Find(hr);
  return entry ? entry->description : "n/a";
}
