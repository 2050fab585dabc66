// The pipeline's source element ("layerfd://<descriptor>"): it reads the filter graph's own open file
// at each offset asked, each read a request the layer notes (layer::FileRequest), so a file that
// stops answering is told from one that answers slowly.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace layer::dshow {

// Steady clock, ns.
int64_t SteadyNs();

// How long a pipeline's reads waited for the file, and since when the one in progress waits (steady
// clock, 0 for none): a probe's time is its own, not the file's.
struct FileWaits {
  std::atomic<int64_t> waitedNs{0};
  std::atomic<int64_t> sinceNs{0};
  int64_t WaitedNs(int64_t nowNs) const {
    const int64_t since = sinceNs;
    return waitedNs + (since ? nowNs - since : 0);
  }
};

// Registers the element with GStreamer; once, as GStreamer starts.
bool RegisterFileSource();
// The URI that makes uridecodebin read the open file `fd` through the element.
std::string FileSourceUri(int fd);
// When `element` is the file source: the file's name for the notes of its requests, and where its
// reads' waits are counted (not its own; it must outlive the element's reads).
void SetFileSourceNotes(GstElement* element, const std::string& path, FileWaits* waits);

// Closes `fd` of `path` as a request the layer notes.
void CloseNoted(int fd, const char* path);

}  // namespace layer::dshow
