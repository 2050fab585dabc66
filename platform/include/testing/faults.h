#pragma once

#include <cstdint>

namespace platform_testing {

// Makes the next `count` calls of the named entry point ("RegSetValueExA",
// "IDirect3DDevice9::CreateTexture", "WriteFile", ...) fail with `result` (an HRESULT or a Win32
// error code, as the entry point reports failures). Entry points that take part say so beside
// their declaration.
void FailNext(const char* entryPoint, int count, int64_t result);
// Lets the next `passes` calls of the entry point through, then fails `count` calls as FailNext.
void FailAfter(const char* entryPoint, int passes, int count, int64_t result);
// Forgets every pending fault.
void ClearFaults();

}  // namespace platform_testing
