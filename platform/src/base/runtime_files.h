// Files of the runtime folder (root/runtime) that several processes use at once: the named kernel
// objects (runtime/objects) and the registered message names (runtime/windows/messages). Each
// process that holds such a file keeps a shared lock on its presence byte through its own open
// file; the content is read and changed under an exclusive lock on its content byte. Both are
// open-file-description locks, so a killed process leaves none behind. The last holder to let go
// removes the file; a file that nobody holds is a leftover of killed processes, and a start
// removes it with the entries of processes that are gone.
#pragma once

#include <string>

#include <sys/types.h>

namespace layer {

// Opens path (made when `create`) and returns it with its content locked and known to be the file
// the path names now: one that another process removed between the open and the lock is opened
// again. -1 with errno set on failure.
int OpenHeldFile(const std::string& path, bool create);
// Whether another open file (of this process or another) holds the file.
bool HeldByOthers(int fd);
// Takes this open file's presence lock; false when it cannot.
bool HoldFile(int fd);
void LockContent(int fd);
void UnlockContent(int fd);
// Lets go of a held file and closes fd; the file goes when no other holder is left. `opener` is the
// process that opened fd: a forked child only closes its copy.
void LetGoHeldFile(int fd, const std::string& path, pid_t opener);

// Whether a process with this id runs (or is a zombie not yet reaped).
bool ProcessAlive(pid_t pid);

// A start's clean-up of the current root's runtime folder: the window entries ("<pid>.windows",
// "<pid>.sock", "<pid>.windows.tmp") of processes that are gone, and the held files nobody holds.
// Runs once per root in a process (again after a reset).
void RemoveRuntimeLeftovers();

}  // namespace layer
