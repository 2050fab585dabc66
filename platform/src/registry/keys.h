// Key handles and paths, shared by the registry calls and change notification. Callers hold
// RegistryMutex().
#pragma once

#include <string>
#include <vector>

#include "base/handles.h"
#include "registry/store.h"
#include "win/registry.h"

namespace layer::registry {

using Path = std::vector<std::string>;

// An open key: the hive and the key's path in it, with the view already applied.
struct OpenKey : KernelObject {
  Root root = Root::User;
  Path path;
  REGSAM access = 0;
  DWORD TryWait() override { return WAIT_FAILED; }
};

// What a handle (open or predefined) stands for, and the rights it was opened with.
struct Target {
  Root root;
  Path path;
  REGSAM access;
};

LONG TargetOf(HKEY key, Target* target);
Key* Walk(Key& root, const Path& path);
// The key a handle stands for in a current copy of its hive; ERROR_ACCESS_DENIED when the handle
// lacks the rights in `need`, ERROR_KEY_DELETED when the key is gone.
LONG ResolveKey(HKEY handle, REGSAM need, Target* target, Key** key);
// The result an injected fault asks for, or ERROR_SUCCESS.
LONG Fault(const char* entryPoint);

// Change notification (notify.cpp): drops every pending watch; wakes the watcher after a key
// handle was closed.
void ForgetWatches();
void WakeWatcher();

}  // namespace layer::registry
