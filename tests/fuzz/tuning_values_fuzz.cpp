// The built-in tuning text with some of its numbers replaced (non-numbers, infinities, huge,
// negative and arbitrary values), loaded as the program loads it and bound by the garden's
// features whose values size what they make: the leaves flow, a leaf fall and the sun rays. Then a
// minute of frames and an hour-long one. Whatever the values, the pools stay within their stated
// maximums (checked here: 1,000 flow slots, 1,000 falling leaves). Run with -malloc_limit_mb to
// bound every single allocation as well.
#include <d3dx9.h>
#include <platform_testing.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "GeomObject.h"
#include "GradientNoise.h"
#include "LeafFall.h"
#include "LeavesFlow.h"
#include "Log.h"
#include "Scene.h"
#include "TuningControl.h"
#include "fuzz_device.h"
#include "light/SunRays.h"
#include "utils_inputs.h"

namespace {

std::vector<std::string> BuiltInLines() {
  std::ifstream in(CONTROL_FILE, std::ios::binary);
  return fuzz_inputs::SplitAtLineFeeds(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Where the first number of a value line starts and ends; false for other lines.
bool FirstNumber(const std::string& line, size_t* begin, size_t* end) {
  const size_t space = line.find(' ');
  if (line.empty() || line[0] == '%' || line[0] == '(' || space == std::string::npos) return false;
  *begin = space + 1;
  *end = line.find_first_of(" ;\r", *begin);
  if (*end == std::string::npos) *end = line.size();
  return *end > *begin;
}

std::string Replacement(uint8_t kind, const uint8_t* bits) {
  double value;
  std::memcpy(&value, bits, sizeof(value));
  switch (kind % 8) {
    case 0: return "inf";
    case 1: return "nan";
    case 2: return "1e39";
    case 3: return "-1e39";
    case 4: return "3.4e38";
    case 5: return "-2147483649";
    case 6: return "99999999999";
    default: {
      char text[64];
      std::snprintf(text, sizeof(text), "%.17g", value);
      return text;
    }
  }
}

struct World {
  IDirect3DDevice9* device = CreateFuzzDevice();
  std::vector<std::string> lines = BuiltInLines();
  std::vector<size_t> valueLines;
  World() {
    for (size_t i = 0; i < lines.size(); ++i) {
      size_t b, e;
      if (FirstNumber(lines[i], &b, &e)) valueLines.push_back(i);
    }
  }
};

GeomObject* AddMarker(Scene& scene, const std::string& name, float x, float y, float z) {
  GeomObject* pObject = new GeomObject(name);
  D3DXMatrixTranslation(&pObject->m_mLocal, x, y, z);
  pObject->m_mWorld = pObject->m_mLocal;
  scene.AddObject(pObject);
  return pObject;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  if (world->valueLines.empty()) std::abort();
  // Records of 11 bytes: which value line (16 bits), what goes in, 8 bytes of a double.
  std::vector<std::string> lines = world->lines;
  for (size_t at = 0; at + 11 <= size; at += 11) {
    const size_t line = world->valueLines[(data[at] | data[at + 1] << 8) % world->valueLines.size()];
    size_t begin, end;
    FirstNumber(lines[line], &begin, &end);
    lines[line].replace(begin, end - begin, Replacement(data[at + 2], data + at + 3));
  }

  ResetMainLog();
  TuningControl tuning;
  // As the program loads it: line by line until the first that does not parse.
  for (const std::string& line : lines)
    if (!tuning.ParseLine(line, 2)) break;

  Scene scene(world->device);
  GeomObject* pTemplate = AddMarker(scene, "Leaf_Vellin01", 0, 10, 0);
  {
    CLeavesFlow flow(&scene);
    flow.BindTuning(&tuning, "LeavesFlow");
    flow.AddLeafTemplate(pTemplate);
    flow.SetStreamStart(D3DXVECTOR3(-50, 20, 0), D3DXVECTOR3(50, 20, 0));
    flow.SetStreamEnd(D3DXVECTOR3(0, 100000, 0));
    for (int i = 0; i < 400; ++i) flow.Update(0.15f);
    flow.Update(3600.0f);
    if (flow.GetLeaves().size() > 1000) std::abort();
    GradientNoise3(flow.GetPositionNoiseScale() * 1e6f, flow.GetPositionNoiseStrength(), flow.GetScale());
  }
  {
    LeafFall fall;
    fall.SetScene(&scene);
    fall.AddArea(AddMarker(scene, "LeafFallArea01", 0, 0, 100));
    fall.AddLeafMesh(pTemplate);
    fall.RegisterPresetTuning(&tuning, "Leaffalls.Vellin");
    for (int i = 0; i < 60; ++i) fall.Update(1.0f);
    if (fall.GetLeaves().size() > 1000) std::abort();
  }
  {
    SunRays rays;
    rays.BindTuning(&tuning);
  }
  return 0;
}
