// The filter graph's test seams (testing/dshow.h) as the path of a user's file meets them: each does
// nothing while its test has not turned it on.
#pragma once

#include <gst/gst.h>

#include <cstdint>

#include "dshow/processor_waits.h"

namespace layer::dshow {

struct FileReads;

// A read of `count`'s file waits while reads are held (HoldFilterGraphReads), until its pipeline
// stops (EndReads).
void HoldRead(FileReads& count);
// A read that brings the bytes read to `bytes` waits until they are due, as a wait for the file
// (MeterFilterGraphReads).
void MeterRead(FileReads& count, uint64_t bytes);
// The file source's pad answers that it can only push (StreamFilterGraphReads).
void PushOnlyWhereAsked(GstPad* sourcePad);
// A streaming thread entering and leaving its loop (PinFilterGraphThreads; StarveFilterGraphThread
// holds only a streaming thread's read).
void PinStreamingThread(FileReads& count);
void UnpinStreamingThread();
// A read that brings the bytes read from `before` to `before + size` (PinFilterGraphThreads with
// afterWholeRead: the read that completes the file does the work).
void PinnedWorkInRead(FileReads& count, uint64_t before, uint64_t size);

// A read that brings the bytes read from `before` to `before + size` waits there while its thread
// is held as one kept from a processor (StarveFilterGraphThread); SeenThread (processor_waits.h)
// reports what the probe's looks at the threads then find.
void StarveInRead(FileReads& count, uint64_t before, uint64_t size);

}  // namespace layer::dshow
