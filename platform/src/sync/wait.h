// The layer's wait on kernel objects, for every entry point that waits (WaitForSingleObject,
// WaitForMultipleObjects, MsgWaitForMultipleObjects, ...).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/handles.h"

namespace layer {

// Waits as WaitForMultipleObjects does (WAIT_OBJECT_0 + i, WAIT_ABANDONED + i, WAIT_TIMEOUT,
// WAIT_FAILED). `extra`, when given, is polled too; its returning true ends the wait with
// WAIT_OBJECT_0 + objects.size(). Time-outs use real time.
DWORD WaitForObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD timeoutMs,
                     const std::function<bool()>& extra = nullptr);

}  // namespace layer
