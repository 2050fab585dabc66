// The layer's DirectShow filter graph (CLSID_FilterGraph), decoding through GStreamer.
#pragma once

#include <windows.h>

namespace layer {

// A new graph with one reference, as its IGraphBuilder.
IUnknown* NewFilterGraph();

}  // namespace layer
