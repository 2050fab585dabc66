/*
 * Keeps a constant table with one row for each known pixel format and answers from it which row
 * belongs to a format and how many bytes a level takes. GetLevelBytes gets its row through
 * FindPixelFormat, then counts either 4 x 4 blocks or rows of pixels, depending on whether the row
 * has a block size. The table is never modified, so the row pointers handed out stay valid for the
 * whole run and there is nothing to set up or free.
 */
#include "PixelFormats.h"

namespace {

// Marks a channel without a usable bit field. In the other entries the shift comes first and the
// width second: red of D3DFMT_R5G6B5 is {11, 5}, which covers bits 11 to 15, or the mask 0xF800.
// Code that reads a field must test for zero width before dividing by its maximum.
constexpr TPixelField kNo = {0, 0};

// Columns: format, name, bits per pixel, block bytes, convertible, bump, red, green, blue, alpha.
const TPixelFormat kPixelFormats[] = {
    {D3DFMT_UNKNOWN, "D3DFMT_UNKNOWN", 0, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_R8G8B8, "D3DFMT_R8G8B8", 24, 0, true, false, {16, 8}, {8, 8}, {0, 8}, kNo},
    {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8", 32, 0, true, false, {16, 8}, {8, 8}, {0, 8}, {24, 8}},
    {D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8", 32, 0, true, false, {16, 8}, {8, 8}, {0, 8}, {24, 8}},
    {D3DFMT_R5G6B5, "D3DFMT_R5G6B5", 16, 0, true, false, {11, 5}, {5, 6}, {0, 5}, kNo},
    {D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5", 16, 0, true, false, {10, 5}, {5, 5}, {0, 5}, {15, 1}},
    {D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5", 16, 0, true, false, {10, 5}, {5, 5}, {0, 5}, {15, 1}},
    {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4", 16, 0, true, false, {8, 4}, {4, 4}, {0, 4}, {12, 4}},
    {D3DFMT_R3G3B2, "D3DFMT_R3G3B2", 8, 0, false, false, {5, 3}, {2, 3}, {0, 2}, kNo},
    {D3DFMT_A8, "D3DFMT_A8", 8, 0, false, false, kNo, kNo, kNo, {0, 8}},
    {D3DFMT_A8R3G3B2, "D3DFMT_A8R3G3B2", 16, 0, true, false, {5, 3}, {2, 3}, {0, 2}, {8, 8}},
    {D3DFMT_X4R4G4B4, "D3DFMT_X4R4G4B4", 16, 0, true, false, {8, 4}, {4, 4}, {0, 4}, {12, 4}},
    {D3DFMT_A2B10G10R10, nullptr, 32, 0, false, false, {0, 10}, {10, 10}, {20, 10}, {30, 2}},
    {D3DFMT_A8B8G8R8, nullptr, 32, 0, false, false, {0, 8}, {8, 8}, {16, 8}, {24, 8}},
    {D3DFMT_X8B8G8R8, nullptr, 32, 0, false, false, {0, 8}, {8, 8}, {16, 8}, {24, 8}},
    {D3DFMT_G16R16, nullptr, 32, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_A2R10G10B10, nullptr, 32, 0, false, false, {20, 10}, {10, 10}, {0, 10}, {30, 2}},
    {D3DFMT_A16B16G16R16, nullptr, 64, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_A8P8, "D3DFMT_A8P8", 16, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_P8, "D3DFMT_P8", 8, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_L8, "D3DFMT_L8", 8, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_A8L8, "D3DFMT_A8L8", 16, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_A4L4, "D3DFMT_A4L4", 8, 0, false, false, kNo, kNo, kNo, kNo},
    // U in red, V in green, L in blue.
    {D3DFMT_V8U8, "D3DFMT_V8U8", 16, 0, true, true, {0, 8}, {8, 8}, kNo, kNo},
    {D3DFMT_L6V5U5, "D3DFMT_L6V5U5", 16, 0, true, true, {0, 5}, {5, 5}, {10, 6}, kNo},
    {D3DFMT_X8L8V8U8, "D3DFMT_X8L8V8U8", 32, 0, false, true, kNo, kNo, kNo, kNo},
    {D3DFMT_Q8W8V8U8, "D3DFMT_Q8W8V8U8", 32, 0, false, true, kNo, kNo, kNo, kNo},
    {D3DFMT_V16U16, "D3DFMT_V16U16", 32, 0, false, true, kNo, kNo, kNo, kNo},
    {D3DFMT_A2W10V10U10, nullptr, 32, 0, false, true, kNo, kNo, kNo, kNo},
    {D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE", 16, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_D32, "D3DFMT_D32", 32, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_D15S1, "D3DFMT_D15S1", 16, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_D24S8, "D3DFMT_D24S8", 32, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_D24X8, "D3DFMT_D24X8", 32, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_D24X4S4, "D3DFMT_D24X4S4", 32, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_D16, "D3DFMT_D16", 16, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_D32F_LOCKABLE, nullptr, 32, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_D24FS8, nullptr, 32, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_L16, "D3DFMT_L16", 16, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_D32_LOCKABLE, "D3DFMT_D32_LOCKABLE", 32, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_S8_LOCKABLE, "D3DFMT_S8_LOCKABLE", 8, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_VERTEXDATA, "D3DFMT_VERTEXDATA", 0, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_INDEX16, "D3DFMT_INDEX16", 16, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_INDEX32, "D3DFMT_INDEX32", 32, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_Q16W16V16U16, "D3DFMT_Q16W16V16U16", 64, 0, false, true, kNo, kNo, kNo, kNo},
    {D3DFMT_R16F, "D3DFMT_R16F", 16, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_G16R16F, "D3DFMT_G16R16F", 32, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F", 64, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_R32F, "D3DFMT_R32F", 32, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_G32R32F, "D3DFMT_G32R32F", 64, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F", 128, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_CxV8U8, "D3DFMT_CxV8U8", 16, 0, false, true, kNo, kNo, kNo, kNo},
    {D3DFMT_DXT1, "D3DFMT_DXT1", 4, 8, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_DXT2, "D3DFMT_DXT2", 8, 16, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_DXT3, "D3DFMT_DXT3", 8, 16, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_DXT4, "D3DFMT_DXT4", 8, 16, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_DXT5, "D3DFMT_DXT5", 8, 16, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_YUY2, "D3DFMT_YUY2", 16, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_UYVY, "D3DFMT_UYVY", 16, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_R8G8_B8G8, nullptr, 16, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_G8R8_G8B8, nullptr, 16, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_MULTI2_ARGB8, "D3DFMT_MULTI2_ARGB8", 32, 0, false, false, kNo, kNo, kNo, kNo},
    {D3DFMT_A1, nullptr, 1, 0, false, false, kNo, kNo, kNo, {0, 1}},
};

}  // namespace

// Searches from the top, so the cost grows with a row's position; callers that work on many pixels
// pay for it at each lookup. D3DFMT_UNKNOWN has a row of its own, so asking for it returns that
// row and not null. The pointer refers to the table itself and must not be deleted.
const TPixelFormat* FindPixelFormat(D3DFORMAT format) {
  for (const TPixelFormat& row : kPixelFormats)
    if (row.m_Format == format) return &row;
  return nullptr;
}

// D3DFMT_UNKNOWN and D3DFMT_VERTEXDATA are found in the table but have 0 bits per pixel, so they
// too come out as 0 bytes.
UINT GetLevelBytes(UINT width, UINT height, D3DFORMAT format) {
  const TPixelFormat* pRow = FindPixelFormat(format);
  if (!pRow) return 0;
  // Block formats cannot use the bits per pixel below: a 1 x 1 level of D3DFMT_DXT1 would come out
  // as 1 byte, while it takes a whole block of 8.
  if (pRow->m_nBlockBytes) {
    // Partly covered blocks count in full, so both sizes round up to multiples of 4; a size of 0
    // gives no blocks. A 5 x 7 level has 2 x 2 blocks, which is 32 bytes for D3DFMT_DXT1 and 64
    // for D3DFMT_DXT5.
    const UINT columns = width ? (width + 3) / 4 : 0, rows = height ? (height + 3) / 4 : 0;
    return columns * rows * pRow->m_nBlockBytes;
  }
  // Each row is rounded up to whole bytes before it is multiplied by the height, so the division
  // has to come first. Ten pixels of D3DFMT_A1 take 2 bytes a row, and 3 rows take 6; rounding the
  // total of 30 bits would give 4. Rows are counted as tightly packed, so this is no substitute
  // for the pitch of a locked level.
  return (width * pRow->m_nBitsPerPixel + 7) / 8 * height;
}
