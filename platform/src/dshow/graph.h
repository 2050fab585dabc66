// The layer's DirectShow filter graph (CLSID_FilterGraph), decoding through GStreamer.
#pragma once

#include <windows.h>

namespace layer {

// A new graph with one reference, as its IGraphBuilder.
IUnknown* NewFilterGraph();

// Opens a file for reading with one open that never waits and keeps it only when it is a file
// (layer/file_reads.h): its descriptor, or -1 with *pNotFile (when given) true for a folder, a FIFO
// or a device.
int OpenFileDescriptorForReading(const char* path, bool* pNotFile);

}  // namespace layer
