// Feeds arbitrary bytes to the texture maps: DXT levels skipped from them, and loads through each
// map class as an archive image (a DDS name, a picture name, a cube map of an environment map).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Scene.h"
#include "Scene.pb.h"
#include "TexMap.h"
#include "fuzz_device.h"

namespace {

ScenePack::TextureMap Message(std::initializer_list<const char*> names, int width) {
  ScenePack::TextureMap message;
  message.set_typename_("Diffuse");
  message.set_texcoordchannel(0);
  message.set_width(width);
  message.set_height(width);
  for (const char* name : names) message.add_texture(name);
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IDirect3DDevice9* device = CreateFuzzDevice();
  for (uint32_t count : {1u, 3u, 40u}) {
    const std::vector<BYTE> skipped = SkipDdsMipLevels(data, size, count);
    if (!skipped.empty() && (skipped.size() >= size || skipped.size() <= 128)) std::abort();
  }
  if (size > (1u << 16)) return 0;  // keep runs short

  ScenePack::TextureImage image;
  image.set_data(std::string(reinterpret_cast<const char*>(data), size));
  TextureImageIndex images;
  for (const char* name : {"f.dds", "f.png", "f"}) images[name] = &image;
  {
    Scene scene(device);
    DiffuseMap diffuse;
    AlphaMap alpha;
    LightMap light;
    EnvironmentMap environment;
    diffuse.Load(Message({"f.dds", "f.png"}, 64), images, &scene, "");
    alpha.Load(Message({"f"}, 8), images, &scene, "");
    light.Load(Message({"f.png"}, 0), images, &scene, "");
    environment.Load(Message({"f.png", "f.dds"}, 8), images, &scene, "Fuzz");
  }
  ReleaseSharedEnvironmentTextures();
  return 0;
}
