// Names and descriptions of result codes for log lines.
#include <d3d9.h>
#include <dxerr.h>

#include <cstdio>

namespace {

// Turns a result code into its symbolic name or into an English sentence for messages. Both
// exported functions go through one search of a constant table, and the text they return from it
// is a string literal, so it stays valid and must not be freed. A code the table lacks gets its
// hex digits as a name, built in a buffer that belongs to the calling thread, and one fixed
// sentence as a description. Neither function returns null, and neither needs a lock, because the
// table is never written.
struct ResultName {
  // Unsigned, so the failure codes, which have the top bit set, can be written as plain hex
  // literals without a narrowing conversion.
  uint32_t code;
  const char* name;
  const char* description;
};

// DirectSound and D3DX codes are written out so this table needs no other area's header.
const ResultName kResults[] = {
    {0x00000000u, "S_OK", "The call succeeded."},
    {0x00000001u, "S_FALSE", "The call succeeded with a negative answer."},
    {0x80004001u, "E_NOTIMPL", "The function is not implemented."},
    {0x80004002u, "E_NOINTERFACE", "The interface is not supported."},
    {0x80004003u, "E_POINTER", "An invalid pointer was passed."},
    {0x80004004u, "E_ABORT", "The operation was aborted."},
    {0x80004005u, "E_FAIL", "An unspecified failure occurred."},
    {0x8000FFFFu, "E_UNEXPECTED", "A catastrophic failure occurred."},
    {0x80070005u, "E_ACCESSDENIED", "Access was denied."},
    {0x80070006u, "E_HANDLE", "An invalid handle was passed."},
    {0x8007000Eu, "E_OUTOFMEMORY", "Not enough memory to complete the call."},
    {0x80070057u, "E_INVALIDARG", "An invalid argument was passed."},
    {0x80040154u, "REGDB_E_CLASSNOTREG", "The class is not registered."},
    {0x80040110u, "CLASS_E_NOAGGREGATION", "The class does not support aggregation."},
    {0x800401F0u, "CO_E_NOTINITIALIZED", "COM was not initialised on this thread."},
    {0x80010106u, "RPC_E_CHANGED_MODE", "COM was initialised with another threading model."},
    {0x88760818u, "D3DERR_WRONGTEXTUREFORMAT", "The pixel format of the texture is not supported."},
    {0x88760819u, "D3DERR_UNSUPPORTEDCOLOROPERATION", "The colour blending operation is not supported."},
    {0x8876081Au, "D3DERR_UNSUPPORTEDCOLORARG", "The colour blending argument is not supported."},
    {0x8876081Bu, "D3DERR_UNSUPPORTEDALPHAOPERATION", "The alpha blending operation is not supported."},
    {0x8876081Cu, "D3DERR_UNSUPPORTEDALPHAARG", "The alpha blending argument is not supported."},
    {0x8876081Du, "D3DERR_TOOMANYOPERATIONS", "The device cannot do this many texture operations."},
    {0x8876081Eu, "D3DERR_CONFLICTINGTEXTUREFILTER", "The texture filters conflict."},
    {0x8876081Fu, "D3DERR_UNSUPPORTEDFACTORVALUE", "The texture factor value is not supported."},
    {0x88760821u, "D3DERR_CONFLICTINGRENDERSTATE", "The render states conflict."},
    {0x88760822u, "D3DERR_UNSUPPORTEDTEXTUREFILTER", "The texture filter is not supported."},
    {0x88760826u, "D3DERR_CONFLICTINGTEXTUREPALETTE", "The texture palettes conflict."},
    {0x88760827u, "D3DERR_DRIVERINTERNALERROR", "The driver reported an internal error."},
    {0x88760866u, "D3DERR_NOTFOUND", "The requested item was not found."},
    {0x88760867u, "D3DERR_MOREDATA", "More data is available than the buffer holds."},
    {0x88760868u, "D3DERR_DEVICELOST", "The device is lost and cannot be reset yet."},
    {0x88760869u, "D3DERR_DEVICENOTRESET", "The device is lost and can be reset now."},
    {0x8876086Au, "D3DERR_NOTAVAILABLE", "The queried technique or format is not available."},
    {0x8876017Cu, "D3DERR_OUTOFVIDEOMEMORY", "Not enough display memory."},
    {0x8876086Bu, "D3DERR_INVALIDDEVICE", "The device type is not valid."},
    {0x8876086Cu, "D3DERR_INVALIDCALL", "The call is invalid (bad parameter or state)."},
    {0x8876086Du, "D3DERR_DRIVERINVALIDCALL", "The driver refused the call."},
    {0x8876021Cu, "D3DERR_WASSTILLDRAWING", "The device is still drawing to the surface."},
    {0x0876086Fu, "D3DOK_NOAUTOGEN", "The format does not generate mip levels automatically."},
    {0x88760B54u, "D3DXERR_CANNOTMODIFYINDEXBUFFER", "The index buffer cannot be modified."},
    {0x88760B55u, "D3DXERR_INVALIDMESH", "The mesh is invalid."},
    {0x88760B56u, "D3DXERR_CANNOTATTRSORT", "Attribute sort is not supported."},
    {0x88760B57u, "D3DXERR_SKINNINGNOTSUPPORTED", "Skinning is not supported."},
    {0x88760B58u, "D3DXERR_TOOMANYINFLUENCES", "Too many influences."},
    {0x88760B59u, "D3DXERR_INVALIDDATA", "The data is invalid."},
    {0x88760B5Au, "D3DXERR_LOADEDMESHASNODATA", "The loaded mesh has no data."},
    {0x88760B5Bu, "D3DXERR_DUPLICATENAMEDFRAGMENT", "A fragment with that name already exists."},
    {0x88760B5Cu, "D3DXERR_CANNOTREMOVELASTITEM", "The last item cannot be deleted."},
    {0x0878000Au, "DS_NO_VIRTUALIZATION", "The buffer was created without 3D virtualisation."},
    {0x8878000Au, "DSERR_ALLOCATED", "The resource is already allocated."},
    {0x8878001Eu, "DSERR_CONTROLUNAVAIL", "The buffer control is not available."},
    {0x88780032u, "DSERR_INVALIDCALL", "The call is not valid for the object's state."},
    {0x88780046u, "DSERR_PRIOLEVELNEEDED", "The cooperative level is too low."},
    {0x88780064u, "DSERR_BADFORMAT", "The wave format is not supported."},
    {0x88780078u, "DSERR_NODRIVER", "No sound driver is available."},
    {0x88780082u, "DSERR_ALREADYINITIALIZED", "The object is already initialised."},
    {0x88780096u, "DSERR_BUFFERLOST", "The buffer memory was lost and must be restored."},
    {0x887800A0u, "DSERR_OTHERAPPHASPRIO", "Another application has a higher priority level."},
    {0x887800AAu, "DSERR_UNINITIALIZED", "The object is not initialised."},
    {0x887800B4u, "DSERR_BUFFERTOOSMALL", "The buffer is too small."},
    {0x887800BEu, "DSERR_DS8_REQUIRED", "A DirectSound 8 interface is required."},
    {0x887800C8u, "DSERR_SENDLOOP", "A circular send loop was detected."},
    {0x887800D2u, "DSERR_BADSENDBUFFERGUID", "The send buffer GUID is not valid."},
    {0x887800DCu, "DSERR_FXUNAVAILABLE", "The effect is not available."},
    {0x88781161u, "DSERR_OBJECTNOTFOUND", "The object was not found."},
};

// Searches from the top and stops at the first match, so if a code were listed twice the earlier
// entry would win. Null means the code is not listed; success codes such as 0 are ordinary hits.
const ResultName* Find(HRESULT hr) {
  // HRESULT is signed and failures are negative, so the code is compared by its bit pattern:
  // -2147467259 becomes 0x80004005 and matches E_FAIL.
  for (const ResultName& r : kResults)
    if (r.code == static_cast<uint32_t>(hr)) return &r;
  return nullptr;
}

}  // namespace

// Callers can print the result without a null check. A listed code costs only the search;
// formatting happens just for the others.
extern "C" const char* WINAPI DXGetErrorStringA(HRESULT hr) {
  if (const ResultName* r = Find(hr)) return r->name;
  // One buffer per thread, so threads cannot overwrite each other's text. The next unlisted code
  // on the same thread reuses it, so a caller that needs two such names at once must copy the
  // first.
  thread_local char text[16];
  // Eight padded digits keep the length constant: code 2 gives "0x00000002", ten characters and
  // the terminator, which fits the 16 bytes.
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Unlike the name, the fallback here does not contain the code, so a log line that should identify
// an unlisted result needs the name or the number beside it.
extern "C" const char* WINAPI DXGetErrorDescriptionA(HRESULT hr) {
  if (const ResultName* r = Find(hr)) return r->description;
  return "Unknown result.";
}
