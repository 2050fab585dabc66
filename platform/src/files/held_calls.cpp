// The calls left behind on files that did not answer (layer/held_calls.h).
#include "layer/held_calls.h"

#include <algorithm>
#include <mutex>

namespace {

// Never destroyed: a call left behind may return during the process's end.
std::mutex& g_mutex = *new std::mutex;
std::vector<std::string>& g_held = *new std::vector<std::string>;

}  // namespace

namespace layer {

void NoteHeldCall(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_held.push_back(path);
}

void NoteReturnedCall(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto it = std::find(g_held.begin(), g_held.end(), path);
  if (it != g_held.end()) g_held.erase(it);
}

std::vector<std::string> HeldCalls() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_held;
}

}  // namespace layer
