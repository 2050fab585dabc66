// Texture maps of materials: the process-wide texture settings.
#include "TexMap.h"

Map::CTextureSizeModifier* g_pTextureSizeModifier = nullptr;
int32_t g_nDiffuseMipLevels = 1;
int32_t g_nLightMapMipLevels = 1;
int32_t g_nDiffuseAlphaMipLevels = 1;
int32_t g_nAlphaMipLevels = 1;
