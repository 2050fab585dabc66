// Whether the end of this process has begun: an end signal came, or the process-end steps run.
// From then on the layer stops waiting for other processes' locks, so the end is never held up by
// a process that keeps a lock (one stopped, or hung).
#pragma once

namespace layer {

// Notes the end's start; only the first call counts. Async-signal-safe.
void NoteProcessEndBegun();
// Whether the end began at least graceMs milliseconds ago.
bool ProcessEndBegun(int graceMs);

}  // namespace layer
