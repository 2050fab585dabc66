// Tuning bindings shared by the leaves and the grass: a four-lane vector key family.
#pragma once

#include <d3dx9math.h>

#include <functional>
#include <string>

#include "TuningControl.h"

// Creates key ".X" to ".W" with their defaults where missing, then binds them as one vector; the
// handler runs at once and on every change of a lane.
inline void BindTuningVector4(TuningControl& tuning, const std::string& key, const D3DXVECTOR4& defaults,
                              const std::function<void(const D3DXVECTOR4&)>& apply) {
  const std::string names[4] = {key + ".X", key + ".Y", key + ".Z", key + ".W"};
  for (int i = 0; i < 4; ++i) tuning.GetValueWithDefault(names[i], defaults[i]);
  tuning.AddChangeHandler4(names[0], names[1], names[2], names[3],
                           [apply](float x, float y, float z, float w) { apply(D3DXVECTOR4(x, y, z, w)); });
}
