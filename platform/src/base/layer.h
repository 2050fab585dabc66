// Internals shared by the layer's areas: where the platform's places live, path conversion and
// the registry of per-area resets used by tests.
#pragma once

#include <string>

namespace layer {

// VELLIN_ROOT, else $XDG_DATA_HOME/vellin-garden, else ~/.local/share/vellin-garden. Read on each
// call so a test can point it elsewhere. Created when missing.
std::string RootDir();
// The root that a process with these environment values uses (any may be null); nothing is created.
std::string RootDirFrom(const char* vellinRoot, const char* xdgDataHome, const char* home);

// A folder inside the root ("windows", "windows/system32", "temp", ...), created when missing.
std::string RootSubdir(const std::string& relative);

// Turns a path the system built with "\" into a native one. Drive-letter paths ("C:\x") are mapped
// into the root's "drive_c" folder.
std::string NativePath(const std::string& path);

// Creates every missing folder of a native path. Returns false when one cannot be made.
bool MakeDirs(const std::string& path);

// A notice for the program's log (layer/notices.h); also given to OutputDebugStringA.
void Notice(const std::string& line);
// Hands the notices to the program's log now, through the program's flush (SetNoticeFlush), when
// it set one: for a notice that cannot wait for the program's next look (a wait that lasts).
void FlushNotices();

// Each area registers a function that puts its process-wide state back as it was at start.
void RegisterReset(void (*reset)());
void ResetAllAreas();

// What an end of the process that skips the exit handlers (ExitProcess, the end of the session)
// must still do, as a normal exit does: each area registers its step once. Only the owner of the
// process's end (below) runs them.
void RegisterProcessEnd(void (*end)());
void RunProcessEnd();

// The process's end has one owner: the first of the program's own exit (leaving main, ExitProcess)
// and a signal's end that the program did not follow in time (the session end's fall-back) to
// take it. Once it is taken no other end starts: a later signal is not heard, and a later exit
// waits for the owner to end the process. The state is a few atomics that are never destroyed.
enum class EndOwner { kNone, kExit, kSignal };

// Whether an end has an owner. Async-signal-safe.
bool ProcessEndTaken();

// Takes the end for the program's exit on this thread (again on the same thread: true). A signal's
// end still telling the windows steps aside first (bounded). False when another end owns it: the
// caller then waits for that end (bounded) and goes on as it must.
bool BeginProcessExit();
// The same for a signal's end once its fall-back time passed; false when an exit owns the end.
bool TakeProcessEndForSignal();
// Waits, bounded, for the end that another thread owns to end the process.
void AwaitOtherEnd();

// A signal's end uses the layer (tells the windows) only between these two; Enter is false when an
// end has an owner already, and then it must not start.
bool EnterSignalEnd();
void LeaveSignalEnd();

}  // namespace layer
