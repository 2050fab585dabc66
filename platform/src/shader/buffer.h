// ID3DXBuffer over a byte vector, and the shared helpers that hand results back to callers.
#pragma once

#include <d3dx9shader.h>

#include <string>
#include <vector>

namespace shader {

ID3DXBuffer* NewBuffer(const void* data, size_t size);
// A zero-terminated text buffer (the size counts the terminator, as the platform's error buffers).
ID3DXBuffer* NewTextBuffer(const std::string& text);
// Stores a new buffer in *out when out is not null.
void HandBack(LPD3DXBUFFER* out, const void* data, size_t size);
void HandBackText(LPD3DXBUFFER* out, const std::string& text);

}  // namespace shader
