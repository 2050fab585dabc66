/*
 * Turns an "fnt0" block into glyph metrics, kerning and one page texture. Memory, file and
 * resource loads all end in LoadBlock, which walks a single pointer through header, glyph records,
 * kerning records and picture in that order. The header's counts are checked against the block's
 * size before a member changes, and the texture is created last from what the pointer has reached.
 * GetGlyph then serves the metrics by byte code.
 */
#include "BitmapFont.h"

#include <d3dx9tex.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "DeviceStateManager.h"
#include "FileUtils.h"
#include "Log.h"

namespace {

const size_t kHeaderSize = 32;
const size_t kGlyphSize = 32;
const size_t kKerningSize = 8;

// Little-endian whatever the alignment of p: 20 01 00 00 gives 288. The top byte is cast first
// because shifting an int of 0x80 or more by 24 would overflow it.
uint32_t ReadU32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
int32_t ReadI32(const uint8_t* p) { return static_cast<int32_t>(ReadU32(p)); }

// The fonts' byte codes are those of the single-byte page 1252. The ANSI code page names file
// names here (UTF-8), which puts no character into one byte.
const UINT kFontCodePage = 1252;

// One UTF-16 code unit as a byte of the fonts' code page; false when the code page lacks it.
bool ToAnsi(uint16_t unit, uint8_t* pByte) {
  const WCHAR wide = unit;
  char byte = 0;
  BOOL usedDefault = FALSE;
  // A character the page lacks still yields one byte, the default character, so the count alone
  // proves nothing and usedDefault is tested too. U+20AC passes as 0x80.
  if (WideCharToMultiByte(kFontCodePage, 0, &wide, 1, &byte, 1, nullptr, &usedDefault) != 1 || usedDefault)
    return false;
  *pByte = static_cast<uint8_t>(byte);
  return true;
}

const BitmapFont::TGlyph& EmptyGlyph() {
  static const BitmapFont::TGlyph s_Empty;
  return s_Empty;
}

}  // namespace

BitmapFont::~BitmapFont() { ReleaseTexture(); }

void BitmapFont::ReleaseTexture() { CDeviceStateManager::ReleaseLoadedTexture(&m_pTexture); }

const BitmapFont::TGlyph& BitmapFont::GetGlyph(unsigned code) const {
  // Only the low byte counts: 0x141 reads entry 0x41. Until a block has passed the header checks
  // the table is empty and the shared empty glyph is returned.
  code &= 0xFF;
  return code < m_Glyphs.size() ? m_Glyphs[code] : EmptyGlyph();
}

bool BitmapFont::LoadFromMemory(const void* pData, size_t size) {
  return LoadBlock(pData, size, "font data");
}

bool BitmapFont::LoadBlock(const void* pData, size_t size, const std::string& strSource) {
  if (!pData) return false;
  const char* source = strSource.c_str();
  if (size < kHeaderSize) {
    LogPrintf(GetMainLog(), "ERROR: '%s' is not a font: %u bytes, shorter than its header\n", source,
              static_cast<unsigned>(size));
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(pData);
  if (std::memcmp(p, "fnt0", 4) != 0) {
    LogPrintf(GetMainLog(), "ERROR: '%s' is not a font: it does not begin with \"fnt0\"\n", source);
    return false;
  }

  // The version is one character; the added terminator keeps atoi from running on into the next
  // header bytes.
  const char versionText[2] = {static_cast<char>(p[4]), 0};
  const int version = std::atoi(versionText);
  const uint32_t lineHeight = ReadU32(p + 8);
  const float pageWidth = static_cast<float>(ReadU32(p + 12));
  const float pageHeight = static_cast<float>(ReadU32(p + 16));
  // The sizes are 64-bit so that the sum below cannot wrap: 0x08000001 glyphs of 32 bytes would
  // come to just 32 in 32 bits.
  const uint64_t imageSize = ReadU32(p + 20);
  const uint64_t glyphCount = ReadU32(p + 24);
  const uint64_t kerningCount = ReadU32(p + 28);
  // Font files come from the current folder: a block that claims more than it holds is refused.
  const uint64_t needed = kHeaderSize + glyphCount * kGlyphSize + kerningCount * kKerningSize + imageSize;
  // Two glyphs, one kerning pair and a 100-byte picture need 32 + 64 + 8 + 100 = 204 bytes; 203
  // are refused, surplus bytes are ignored.
  if (needed > size) {
    LogPrintf(GetMainLog(), "ERROR: '%s' is a damaged font: %u bytes, the header needs %llu\n", source,
              static_cast<unsigned>(size), static_cast<unsigned long long>(needed));
    return false;
  }

  m_nLineHeight = lineHeight;
  // With 256 entries a byte code needs no range check, here or in the kerning loop.
  m_Glyphs.resize(256);
  const uint8_t* record = p + kHeaderSize;
  for (uint64_t i = 0; i < glyphCount; ++i, record += kGlyphSize) {
    uint8_t code = record[0];
    // Version 1 stores a UTF-16 unit, other versions the byte itself. A skipped record still
    // advances the pointer, which the kerning and picture positions depend on.
    if (version == 1 && !ToAnsi(static_cast<uint16_t>(record[0] | record[1] << 8), &code)) continue;
    TGlyph& g = m_Glyphs[code];
    const float x = static_cast<float>(ReadI32(record + 12));
    const float y = static_cast<float>(ReadI32(record + 16));
    g.m_fWidth = static_cast<float>(ReadI32(record + 20));
    g.m_fHeight = static_cast<float>(ReadI32(record + 24));
    g.m_fDu = g.m_fWidth / pageWidth;
    g.m_fDv = g.m_fHeight / pageHeight;
    const float u = x / pageWidth, v = y / pageHeight;
    // A later record of the same code replaces the picture too, not only the metrics.
    g.m_Corners.clear();
    g.m_Corners.push_back({u, v});
    g.m_Corners.push_back({u + g.m_fDu, v});
    g.m_Corners.push_back({u + g.m_fDu, v + g.m_fDv});
    g.m_Corners.push_back({u, v + g.m_fDv});
    g.m_fXOffset = static_cast<float>(ReadI32(record + 4));
    g.m_fYOffset = static_cast<float>(ReadI32(record + 8));
    g.m_fXAdvance = static_cast<float>(ReadI32(record + 28));
    g.m_bValid = true;
  }

  m_KerningList.resize(kerningCount);
  // The record is packed to the file's 8 bytes, so the array is copied whole; the glyph loop has
  // left the pointer at its start.
  if (kerningCount) std::memcpy(m_KerningList.data(), record, kerningCount * kKerningSize);
  for (const TKerningRecord& k : m_KerningList) {
    uint8_t first = 0, second = 0;
    // Kerning characters are UTF-16 in each version. A pair outside the code page stays in the
    // list but gets no map entry; a repeated pair keeps its last amount.
    if (!ToAnsi(k.first, &first) || !ToAnsi(k.second, &second)) continue;
    m_Glyphs[first].m_Kerning[second] = k.amount;
  }
  record += kerningCount * kKerningSize;

  CDeviceStateManager* pManager = CDeviceStateManager::Instance();
  IDirect3DTexture9* pTexture = nullptr;
  if (FAILED(pManager->CreateScreenPictureTexture(record, static_cast<UINT>(imageSize), source, nullptr,
                                                  &pTexture)) ||
      !pTexture)
    return false;
  // The former texture goes only once its successor exists.
  CDeviceStateManager::ReleaseLoadedTexture(&m_pTexture);
  m_pTexture = pTexture;
  return true;
}

bool BitmapFont::LoadFromFile(const std::string& strPath) {
  std::string data;
  if (!ReadFileToString(strPath, data, kMaxFontFileBytes)) return false;
  return LoadBlock(data.data(), data.size(), strPath);
}

bool BitmapFont::LoadFromResource(const std::string& strName) {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC resource = FindResourceA(module, strName.c_str(), RT_RCDATA);
  if (!resource) return false;
  HGLOBAL loaded = LoadResource(module, resource);
  const void* pData = loaded ? LockResource(loaded) : nullptr;
  if (!pData) return false;
  return LoadBlock(pData, SizeofResource(module, resource), strName);
}
