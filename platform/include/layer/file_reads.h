// Opening and reading the files the program plays, through the layer: an open that cannot wait on
// what is no file, the place where a test's stalled file holds a read (testing/files_stall.h), and
// the notes of each request to such a file while it waits for the file system.
#pragma once

#include <cstdint>

namespace layer {

// Opens a file for reading with one open that never waits (a FIFO without a writer, a device) and
// takes it only when that open is a file: a link to one is followed. Its descriptor (close-on-exec),
// or -1 when it cannot be opened, with *pNotFile (when given) true when it names a folder, a FIFO or
// a device. A music file is read through the descriptor only, never through a C stream: the exit's
// clean-up of the streams would wait for a read left blocked on a file system that stopped answering.
int OpenFileDescriptorForReading(const char* path, bool* pNotFile = nullptr);

// Called before each read of a file the program plays, with the bytes read from this open so far:
// false when the read must fail. While a test stalls the file (StallFileReads, or the environment's
// VELLIN_TEST_STALL_FILE and VELLIN_TEST_STALL_AFTER), a read past the bytes it names waits here as a
// read of a share that stopped answering does, whatever the caller's aborts, and fails once released.
// One atomic load when nothing is stalled.
bool FileReadGoesOn(const char* path, uint64_t bytesReadBefore);

// A thread is left behind in a call on such a file that may never return (a share that stopped
// answering). From then on the program's exit ends the process as soon as the end's steps ran (the
// release, the runtime entries), with the exit's status and without the rest of the C library's
// exit: the clean-up of its streams, the later static objects, a sanitizer's leak check that stops
// every thread; any of them could wait for that thread. Thread-safe.
void NoteThreadLeftBehind();

// What a request to a file the program plays is.
enum class FileCall { kOpen, kRead, kClose };

// A request to a file the program plays (its open, a read, its close), noted from just before the
// system call until it answered. A share that answers slowly answers each request in time, however
// long a whole open or decode takes; one that stopped answering leaves a request waiting.
class FileRequest {
 public:
  FileRequest(const char* path, FileCall call);
  ~FileRequest();
  FileRequest(const FileRequest&) = delete;
  FileRequest& operator=(const FileRequest&) = delete;

 private:
  uint64_t m_id;
};

// How long, in milliseconds, the longest request to the file `name` (a playlist name: a
// Windows-style one is made native) has waited without answer, its thread waiting on the file
// system rather than for the processor; 0 when none waits. A request is judged by the file's
// answers, not by its system call: the wait counts from the call's start or from the last look
// that found it gone on (its thread ran again: the file answered a part of a call it serves in
// several, or the thread is runnable, kept by the processor, not by the file). Looks come from the
// callers; one every 50 ms keeps the wait within that much of the file's last answer.
int64_t FileRequestWaitingMs(const char* name);
// Whether any request to the file `name` is in progress now; what the one that began first is goes
// to *pCall (when given).
bool FileRequestInProgress(const char* name, FileCall* pCall = nullptr);

}  // namespace layer
