// Feeds arbitrary bytes to the surface-file reader and the net built from it (surface_inputs.h).
#include <platform_testing.h>

#include <string>

#include "Storage.h"
#include "surface_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = platform_testing::UseFreshRoot();
  static Storage::CDiskStorage* pDisk = [] {
    Storage::CDiskStorage* p = new Storage::CDiskStorage;
    p->SetRoot(folder.c_str());
    GetMainStorage()->AddStorage(p, true);
    return p;
  }();
  (void)pDisk;
  fuzz_inputs::SurfaceFile(folder, data, size);
  ResetMainLog();
  return 0;
}
