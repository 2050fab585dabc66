// What the registry hive fuzz target does with one input; the seed replay test does the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "registry/hive.h"

namespace fuzz_inputs {

// A hive that reads is written, read again and written again: both readings must agree.
inline void HiveRoundTrip(const uint8_t* data, size_t size) {
  layer::registry::Hive hive;
  std::string error;
  if (!layer::registry::ReadHive(std::string(reinterpret_cast<const char*>(data), size), &hive, &error)) return;
  const std::string written = layer::registry::WriteHive(hive);
  layer::registry::Hive again;
  if (!layer::registry::ReadHive(written, &again, &error)) std::abort();
  if (layer::registry::WriteHive(again) != written) std::abort();
}

}  // namespace fuzz_inputs
