// The end of the process, whichever way it comes: the program leaves main (or calls exit), it calls
// ExitProcess, or an end signal (SIGTERM, SIGINT, SIGHUP) ends it. Every way runs the same steps,
// in the one order RunProcessEnd (process_end.cpp) names, once, and only as the end's owner.
//
// Once the end began, the layer stops waiting for other processes' locks (250 ms later), so the end
// is never held up by a process that keeps a lock (one stopped, or hung): what that process keeps
// open, it or the next start removes.
#pragma once

namespace layer {

// The end's steps: this process's window entries, its hold of the message names, its named
// objects, the steps a test added, the test roots it made. Marks the end as begun first; runs once
// in a process. Only the end's owner calls it.
void RunProcessEnd();

// A step of a test's own, run after the layer's steps (before the test roots go), in the order
// added; each function once.
void RegisterProcessEnd(void (*step)());

// From now on the program's own exit runs the end: leaving main (the main thread's thread-local
// objects go before any static object, so the steps find every area whole) and exit from any other
// thread (an exit handler). Called by every area that leaves something for the end to take away;
// cheap after the first call.
void WatchProgramExit();

// Called first by a thread-local object of the layer that takes something away at its thread's end
// (the thread's queue and windows): on the main thread at exit, the end's steps run before it.
void BeforeThreadEnds();

// The program's exit (leaving main, exit, ExitProcess) as the end's owner: runs the end's steps;
// when a signal's end owns the end, waits (bounded) for it to end the process.
void EndByProgramExit();

// The process's end has one owner: the first of the program's own exit (leaving main, exit,
// ExitProcess) and a signal's end that the program did not follow in time (the session end's
// fall-back) to take it. Once it is taken no other end starts: a later signal is not heard, and a
// later exit waits for the owner to end the process. The state is a few atomics that are never
// destroyed.
enum class EndOwner { kNone, kExit, kSignal };

// Whether an end has an owner. Async-signal-safe.
bool ProcessEndTaken();

// Takes the end for the program's exit on this thread (again on the same thread: true). A signal's
// end still telling the windows steps aside first (bounded). False when another end owns it.
bool BeginProcessExit();
// The same for a signal's end once its fall-back time passed; false when an exit owns the end.
bool TakeProcessEndForSignal();
// Waits, bounded, for the end that another thread owns to end the process.
void AwaitOtherEnd();

// A signal's end uses the layer (tells the windows) only between these two; Enter is false when an
// end has an owner already, and then it must not start.
bool EnterSignalEnd();
void LeaveSignalEnd();

// Notes the end's start (an end signal came, or the steps begin); only the first call counts.
// Async-signal-safe.
void NoteProcessEndBegun();
// Whether the end began at least graceMs milliseconds ago.
bool ProcessEndBegun(int graceMs);

// The test seam (layer/test_hold.h, base/process_end_hold.cpp): an end signal arrived, heard or not
// (async-signal-safe); the end's steps are done.
void NoteEndSignalArrival(int signal);
void StampProcessEnd();
// The window layer's step for a hold that lasts until the quit (VELLIN_TEST_HOLD_UNTIL_QUIT): answers
// the messages sent to the calling thread's windows and says whether a quit waits in its queue.
void SetHeldThreadStep(bool (*step)());

// The steps of the areas, in their areas (named here so that RunProcessEnd reads as the list).
void LetGoOfNamedObjects();  // sync/objects.cpp
void RemoveMadeTestRoots();  // base/testing.cpp

}  // namespace layer

namespace winlayer {
// window/remote.cpp: this process's published windows and its socket leave the runtime folder, and
// no entry is made after it.
void TakeAwayWindowEntries();
// window/remote.cpp: lets go of the message-name file; no name is registered in it after it.
void LetGoOfMessageNames();
}  // namespace winlayer
