// A feature's tuning handlers from outside: a value changed as the on-screen editor changes it, and
// how many handlers each key holds (one set while the feature is there, none once it went).
#pragma once

#include <string>
#include <vector>

#include "TuningControl.h"

// The value stored, then the key's handlers run.
inline void EditTuning(TuningControl* pTuning, const std::string& name, float value) {
  *pTuning->GetValue(name) = value;
  pTuning->OnValueChanged(name, value);
}

// The number of handlers on each key, in the keys' order.
inline std::vector<size_t> HandlerCounts(const TuningControl& tuning, const std::vector<std::string>& keys) {
  std::vector<size_t> counts;
  for (const std::string& key : keys) counts.push_back(tuning.GetChangeHandlerCount(key));
  return counts;
}
