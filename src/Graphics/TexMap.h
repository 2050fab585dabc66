// Texture maps of materials: the texture-size hook and the process-wide texture settings.
#pragma once

#include <cstdint>
#include <string>

class Map {
 public:
  // Asked for the size of each texture before a map creates it; may change both numbers.
  class CTextureSizeModifier {
   public:
    virtual ~CTextureSizeModifier() = default;
    virtual void ModifySize(const std::string& strName, uint32_t* pWidth, uint32_t* pHeight) = 0;
  };
};

// The installed size modifier; none at start.
extern Map::CTextureSizeModifier* g_pTextureSizeModifier;
// Mip levels with which diffuse, light-map, combined diffuse-alpha and alpha loads create their
// textures; 1 at start.
extern int32_t g_nDiffuseMipLevels;
extern int32_t g_nLightMapMipLevels;
extern int32_t g_nDiffuseAlphaMipLevels;
extern int32_t g_nAlphaMipLevels;
