// Files of the runtime folder (root/runtime) that several processes use at once: the named kernel
// objects (runtime/objects) and the registered message names (runtime/windows/messages). Each
// process that holds such a file keeps a shared lock on its presence byte through its own open
// file; the content is read and changed under an exclusive lock on its content byte. Both are
// open-file-description locks, so a killed process leaves none behind. The last holder to let go
// removes the file; a file that nobody holds is a leftover of killed processes, and a start
// removes it with the entries of processes that are gone.
#pragma once

#include <cerrno>
#include <chrono>
#include <string>

#include <sys/types.h>

namespace layer {

// Opens a folder of the runtime tree ("runtime", "runtime/objects", "runtime/windows",
// "runtime/shell") part by part from the root, each relative to the one above with
// O_DIRECTORY|O_NOFOLLOW, and makes the missing parts (0700) when `create`. A part that is a link,
// not a folder, not the user's, or writable by others without the sticky bit is refused: -1, and
// a notice once per folder. -1 without a notice for a missing folder that is not to be made. The
// caller closes the fd.
int OpenRuntimeFolder(const std::string& relative, bool create);

// A path to `name` through the open folder dir, for calls that take only a path (bind, sendto, a
// plain file's read or write): a link put in the folder's place meanwhile does not redirect it.
std::string PathThroughFolder(int dir, const std::string& name);

// errno of OpenHeldFile when something else than a plain file (a link, folder, named pipe,
// socket, device) has the name: it is told once with its path and left as it is.
constexpr int kNotPlainFile = EMEDIUMTYPE;

// Opens `name` in the folder `dir` (made when `create`) and returns it with its content locked and
// known to be the file the name gives now: one that another process removed between the open and
// the lock is opened again. -1 with errno set on failure (EINTR: the end of the process stopped
// the wait; kNotPlainFile).
int OpenHeldFile(int dir, const std::string& name, bool create);
// Whether another open file (of this process or another) holds the file.
bool HeldByOthers(int fd);
// Takes this open file's presence lock; false when it cannot.
bool HoldFile(int fd);
// Locks the content; false when the end of the process stopped the wait (then errno is EINTR).
// OpenHeldFile and LetGoHeldFile wait the same way (LetGoHeldFile not as long); a wait that lasts
// says so in the log.
bool LockContent(int fd);
// The same, waiting until `until` at most: false with errno EAGAIN past it.
bool LockContentUntil(int fd, std::chrono::steady_clock::time_point until);
void UnlockContent(int fd);
// Lets go of a held file and closes fd (not dir); the file goes when no other holder is left.
// `opener` is the process that opened fd: a forked child only closes its copy. Another process that
// keeps the content for more than a moment (250 ms; at the end of the process, 250 ms after it
// began) is not waited for further: the line says so, and the file is left to that process or to
// the next start.
void LetGoHeldFile(int fd, int dir, const std::string& name, pid_t opener);

// Whether a process with this id runs (or is a zombie not yet reaped).
bool ProcessAlive(pid_t pid);

// The process id of a window entry's name ("<pid>.windows", "<pid>.sock", "<pid>.windows.tmp",
// the pid in decimal as the layer writes it); 0 for any other name.
pid_t WindowEntryPid(const std::string& name);
// The kind (S_IFREG, S_IFSOCK) of entry such a name is made as; 0 for another name.
mode_t WindowEntryKind(const std::string& name);
// Removes `name` from dir when it is an entry of that kind (S_IFREG, S_IFSOCK); whether it did.
bool RemoveEntryOfKind(int dir, const std::string& name, mode_t kind);

// A start's clean-up of the current root's runtime folders, each opened as above (a refused one is
// left alone): the window entries of processes that are gone, and the held files nobody holds:
// "messages" in runtime/windows and the named objects' files in runtime/objects. Only names the
// layer makes, exactly as it makes them, and entries of the kind it makes there are touched. Runs once
// per root in a process (again after a reset).
void RemoveRuntimeLeftovers();

}  // namespace layer
