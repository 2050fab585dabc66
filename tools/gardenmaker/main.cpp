// gardenmaker --out FOLDER: writes the scene program's built-in garden content into FOLDER:
//   vellingarden.SSS, Skybox2048.sss, Skybox1024.sss, Fish01.sss, Environment.dds, Bump.dds.
// gardenmaker --list FILE: prints what a scene archive holds: every object with its kind, mesh and
// frame counts, every material with its maps, and the images.
// gardenmaker --preview FOLDER [png]: draws the content the build made through the scene program's
// own frame from one camera of each group at the middle of its flight, 1024 x 768, into
// FOLDER/Group01.jpg to Group09.jpg, and all nine on FOLDER/Groups.jpg (PNG files when asked).
// gardenmaker --survey FOLDER [CAMERA...] [PERCENT...]: draws every camera (or those whose names
// begin with a CAMERA given) at the middle of its flight into FOLDER/NAME.png (or at each percentage
// of its time into FOLDER/NAME_PERCENT.png) and prints the share of near-black pixels of each, and
// how the waterfall's sheet changes the pictures it is in.
// The content depends only on this program: no clock and no unseeded random numbers.
#include <d3d9.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Archives.h"
#include "Pictures.h"
#include "Preview.h"
#include "ScenePackBuilder.h"
#include "ScenePackConvert.h"
#include "ToolDevice.h"

namespace {

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out.flush());
}

int List(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "gardenmaker: cannot read %s\n", path);
    return 1;
  }
  std::ostringstream data;
  data << in.rdbuf();
  const std::string bytes = data.str();
  ScenePack::Scene scene;
  if (!ParseScenePack(bytes.data(), bytes.size(), &scene)) {
    std::fprintf(stderr, "gardenmaker: %s is not a complete scene archive\n", path);
    return 1;
  }
  std::printf("objects %d\n", scene.geomobject_size() + scene.light_size() + scene.camera_size());
  for (const ScenePack::GeomObject& object : scene.geomobject()) {
    const int frames = object.meshframe_size(), meshes = frames ? object.meshframe(0).mesh_size() : 0;
    std::printf("  %-8s %-28s meshes %d frames %d", frames ? "geometry" : "locator", object.object().name().c_str(),
                meshes, frames);
    for (int m = 0; m < meshes; ++m)
      std::printf(" [%s 0x%x %d vertices]", object.meshframe(0).mesh(m).materialname().c_str(),
                  unsigned(object.meshframe(0).mesh(m).vertexformat()), object.meshframe(0).mesh(m).numvertices());
    std::printf("\n");
  }
  for (const ScenePack::Light& light : scene.light())
    std::printf("  %-8s %-28s type %d\n", "light", light.object().name().c_str(), int(light.type()));
  for (const ScenePack::Camera& camera : scene.camera())
    std::printf("  %-8s %-28s keys %d end %d\n", "camera", camera.object().name().c_str(),
                camera.object().matrixframe_size(), camera.object().animtimeend());
  std::printf("materials %d\n", scene.material_size());
  for (const ScenePack::Material& material : scene.material()) {
    std::printf("  %-20s alphaRef %d%s", material.name().c_str(), material.alpharef(),
                material.twosided() ? " two-sided" : "");
    for (const ScenePack::TextureMap& map : material.texturemap())
      std::printf(" %s(%s set %d modes %d %dx%d)", map.typename_().c_str(), map.texture_size() ? map.texture(0).c_str() : "",
                  map.texcoordchannel(), map.addressmodes(), map.width(), map.height());
    std::printf("\n");
  }
  std::printf("images %d\n", scene.textureimage_size());
  for (const ScenePack::TextureImage& image : scene.textureimage())
    std::printf("  %-20s %zu bytes\n", image.name().c_str(), image.data().size());
  return 0;
}

int Make(const std::string& folder) {
  // The device only holds textures for D3DX; it never presents.
  IDirect3DDevice9* device = CreateToolDevice();
  if (!device) {
    std::fprintf(stderr, "gardenmaker: no Direct3D device\n");
    return 1;
  }
  const std::string work = folder + "/gardenmaker.work";
  bool ok = true;
  // Each maker reports into `made`; the archive is written only when everything went in.
  bool made = false;
  auto Archive = [&](const char* name, const ScenePack::Scene& scene) {
    if (!made || !scenepack::WriteArchive(scene, folder + "/" + name)) {
      std::fprintf(stderr, "gardenmaker: cannot make %s\n", name);
      ok = false;
    }
  };
  auto File = [&](const char* name, const std::string& bytes) {
    if (bytes.empty() || !WriteBytes(folder + "/" + name, bytes)) {
      std::fprintf(stderr, "gardenmaker: cannot make %s\n", name);
      ok = false;
    }
  };
  Archive("vellingarden.SSS", garden::MakeGardenArchive(device, work, &made));
  // The small sky box is the large one halved, so both show the same sky.
  const scenepack::Picture panorama = garden::SkyPanorama(2048, 512, garden::SunDirection());
  Archive("Skybox2048.sss", garden::MakeSkyboxArchive(device, panorama, work, &made));
  Archive("Skybox1024.sss", garden::MakeSkyboxArchive(device, garden::HalfSize(panorama), work, &made));
  Archive("Fish01.sss", garden::MakeFishArchive(device, work, &made));
  File("Environment.dds", garden::MakeEnvironmentCube(device, work));
  File("Bump.dds", garden::MakeWaterBump(device, work));
  device->Release();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return List(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--out") == 0) return Make(argv[2]);
  const bool png = argc == 4 && std::strcmp(argv[3], "png") == 0;
  const bool survey = argc >= 3 && std::strcmp(argv[1], "--survey") == 0;
  if (survey || ((argc == 3 || png) && std::strcmp(argv[1], "--preview") == 0)) {
    std::error_code error;
    std::filesystem::create_directories(argv[2], error);
    // A number is a percentage of the flights' time; any other word the beginning of camera names.
    std::vector<int> percents;
    std::vector<std::string> cameras;
    for (int i = 3; survey && i < argc; ++i) {
      if (std::isdigit(static_cast<unsigned char>(argv[i][0])) || argv[i][0] == '-')
        percents.push_back(std::atoi(argv[i]));
      else
        cameras.push_back(argv[i]);
    }
    const bool ok = survey ? garden::WriteSurveyPictures(argv[2], GARDEN_RESOURCES, GARDEN_CONTENT, 960, 540, percents,
                                                         cameras)
                           : garden::WritePreviewPictures(argv[2], GARDEN_RESOURCES, GARDEN_CONTENT, 1024, 768, png);
    return ok ? 0 : 1;
  }
  std::fprintf(stderr, "usage: gardenmaker --out FOLDER | --list FILE | --preview FOLDER [png] | --survey FOLDER [CAMERA...] [PERCENT...]\n");
  return 2;
}
