// shader-check [options] file...
//   Assembles (.vsh, .psh, .asm), compiles (.hlsl) or reads as an effect (.fx) each file with the
//   D3DX stand-in and prints its errors. Exit code 0 when every file passed, 1 otherwise, 2 for a
//   bad command line.
// Options (apply to the files after them):
//   --asm | --hlsl | --fx     treat the files so, whatever their extension
//   --entry NAME              HLSL entry point (default "main")
//   --profile NAME            HLSL profile (default "vs_2_0")
//   -DNAME[=VALUE]            a macro for the preprocessor
#include <d3dx9.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ToolDevice.h"

namespace {

enum class Kind { ByExtension, Assembly, Hlsl, Effect };

std::string Text(LPD3DXBUFFER buffer) {
  if (!buffer) return std::string();
  std::string text(static_cast<const char*>(buffer->GetBufferPointer()), buffer->GetBufferSize());
  buffer->Release();
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

Kind KindOf(const std::string& file) {
  size_t dot = file.find_last_of('.');
  std::string ext = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "vsh" || ext == "psh" || ext == "asm") return Kind::Assembly;
  if (ext == "hlsl") return Kind::Hlsl;
  if (ext == "fx") return Kind::Effect;
  return Kind::ByExtension;
}

// A headless device for effects, made on first use.
IDirect3DDevice9* Device() {
  static IDirect3DDevice9* device = CreateToolDevice();
  return device;
}

}  // namespace

int main(int argc, char** argv) {
  Kind forced = Kind::ByExtension;
  std::string entry = "main", profile = "vs_2_0";
  std::vector<std::string> macroText;
  int failures = 0, files = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--asm") forced = Kind::Assembly;
    else if (arg == "--hlsl") forced = Kind::Hlsl;
    else if (arg == "--fx") forced = Kind::Effect;
    else if ((arg == "--entry" || arg == "--profile") && i + 1 < argc) (arg == "--entry" ? entry : profile) = argv[++i];
    else if (arg.compare(0, 2, "-D") == 0 && arg.size() > 2) macroText.push_back(arg.substr(2));
    else if (arg.compare(0, 1, "-") == 0) {
      std::fprintf(stderr, "shader-check: unknown option '%s'\n", arg.c_str());
      return 2;
    } else {
      ++files;
      std::vector<std::string> names, values;
      for (const std::string& m : macroText) {
        size_t eq = m.find('=');
        names.push_back(m.substr(0, eq));
        values.push_back(eq == std::string::npos ? "1" : m.substr(eq + 1));
      }
      std::vector<D3DXMACRO> macros;
      for (size_t k = 0; k < names.size(); ++k) macros.push_back({names[k].c_str(), values[k].c_str()});
      macros.push_back({nullptr, nullptr});
      Kind kind = forced != Kind::ByExtension ? forced : KindOf(arg);
      LPD3DXBUFFER code = nullptr, errors = nullptr;
      HRESULT hr = E_FAIL;
      if (kind == Kind::Assembly) {
        hr = D3DXAssembleShaderFromFileA(arg.c_str(), macros.data(), nullptr, 0, &code, &errors);
      } else if (kind == Kind::Hlsl) {
        hr = D3DXCompileShaderFromFileA(arg.c_str(), macros.data(), nullptr, entry.c_str(), profile.c_str(), 0, &code,
                                        &errors, nullptr);
      } else if (kind == Kind::Effect) {
        if (!Device()) {
          std::fprintf(stderr, "shader-check: no device for effects\n");
          return 2;
        }
        LPD3DXEFFECT fx = nullptr;
        hr = D3DXCreateEffectFromFileA(Device(), arg.c_str(), macros.data(), nullptr, 0, nullptr, &fx, &errors);
        if (fx) {
          D3DXEFFECT_DESC desc{};
          fx->GetDesc(&desc);
          std::printf("%s: %u parameters, %u techniques\n", arg.c_str(), desc.Parameters, desc.Techniques);
          fx->Release();
        }
      } else {
        std::fprintf(stderr, "shader-check: %s: unknown kind (use --asm, --hlsl or --fx)\n", arg.c_str());
        ++failures;
        continue;
      }
      if (code) code->Release();
      std::string messages = Text(errors);
      if (FAILED(hr)) {
        ++failures;
        std::fputs(messages.empty() ? (arg + ": failed\n").c_str() : messages.c_str(), stdout);
      } else {
        std::printf("%s: ok\n", arg.c_str());
      }
    }
  }
  if (!files) {
    std::fprintf(stderr, "usage: shader-check [--asm|--hlsl|--fx] [--entry NAME] [--profile NAME] [-DNAME[=VALUE]] file...\n");
    return 2;
  }
  return failures ? 1 : 0;
}
