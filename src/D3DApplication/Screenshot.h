// Front-buffer screenshots as JPEG files.
#pragma once

#include <d3d9.h>

#include <string>

// Captures the front buffer (swap chain = the adapter index for a multi-head device) into a JPEG
// file: `fileName`, or the next free automatic name for `prefix`. Throws std::invalid_argument for
// a null device and std::runtime_error for every other failure, a full set of numbers included.
void Screenshot(UINT adapter, bool perAdapterSwapChain, IDirect3DDevice9* pDevice, const char* prefix,
                const char* fileName);

// The user's picture folder (else "C:\"), prefix, " Screenshot NN.jpg" with the first number from 1
// to 999 that names no file; empty when every number is taken.
std::string NextScreenshotFileName(const std::string& prefix);

[[noreturn]] void ThrowScreenshotWriteError(const std::string& path);
