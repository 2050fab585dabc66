// The layer's DirectShow filter graph (CLSID_FilterGraph), decoding through GStreamer.
#pragma once

#include <windows.h>

namespace layer {

// A new graph with one reference, as its IGraphBuilder.
IUnknown* NewFilterGraph();

// Where VELLIN_TEST_GLIB_LOG names a file (a test run's), GLib's criticals and errors in this
// process are also written to "<it>.<pid>" from now on (glib_lines.cpp). Once, at the start.
void KeepGLibLinesWhereAsked();

}  // namespace layer
