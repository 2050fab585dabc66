// GDI objects and device contexts with real pixels: bitmaps (24 or 32 bits a pixel) and one 32-bit
// surface per window.
#include <platform_testing.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "base/layer.h"
#include "base/state.h"
#include "window/window_state.h"

namespace {

// The values are the platform's own object types. SelectObject switches on them and casts without
// a further check, so each struct must pass its own kind.
enum Kind { kBitmap = OBJ_BITMAP, kBrush = OBJ_BRUSH, kFont = OBJ_FONT, kPen = OBJ_PEN, kDc = OBJ_DC };

// Base of everything in the handle table. The virtual destructor also gives Get the run-time type
// it needs to refuse a handle of the wrong kind.
struct Object {
  Kind kind;
  // Stock objects are shared: DeleteObject reports success for them but keeps them.
  bool stock = false;
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
};

struct Bitmap : Object {
  Bitmap() : Object(kBitmap) {}
  // `stride` is the length of one row in bytes, padding included.
  int width = 0, height = 0, bpp = 32, stride = 0;
  // `bottomUp` tells that the first stored row is the lowest one. `dib` marks bitmaps whose memory
  // the application may reach directly.
  bool bottomUp = false, dib = false;
  // CreateDIBSection and GetObjectA hand out the address of these bytes, so the vector must not be
  // resized once the bitmap has a handle.
  std::vector<uint8_t> bits;
  // The memory DC holding this bitmap, kept for non-stock bitmaps only. While it is set the bitmap
  // can be neither deleted nor selected into another DC.
  HDC selectedInto = nullptr;
};

struct Brush : Object {
  Brush() : Object(kBrush) {}
  COLORREF colour = 0;
  // A hollow brush paints nothing; BrushColour returns false for it.
  bool hollow = false;
};

struct Font : Object {
  Font() : Object(kFont) {}
  LOGFONTA lf{};
};

struct Pen : Object {
  Pen() : Object(kPen) {}
  COLORREF colour = 0;
};

// Refers to its objects and window by handle, not by pointer, so every use looks them up again and
// finds null for one that is gone. `bitmap` is set for memory DCs only.
struct Dc : Object {
  Dc() : Object(kDc) {}
  bool memory = false;
  HWND hwnd = nullptr;  // window DCs; null with !memory: the screen
  HGDIOBJ bitmap = nullptr, brush = nullptr, font = nullptr, pen = nullptr;
  COLORREF text = 0, background = RGB(255, 255, 255);
  int bkMode = OPAQUE, stretchMode = BLACKONWHITE;
};

// Belongs to the window, not to a DC, so what one DC draws is seen by the next one for the same
// window. Rows have no padding.
struct Surface {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top-down
};

// The record behind both icons and cursors. `shared` makes DestroyIcon report success without
// removing it.
struct Icon {
  bool isIcon = true, shared = false;
  int width = 32, height = 32;
  DWORD hotX = 16, hotY = 16;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB
};

// Everything here is read and changed under g_mutex.
struct State {
  std::map<uintptr_t, std::shared_ptr<Object>> objects;
  std::map<uintptr_t, Surface> surfaces;
  std::map<uintptr_t, Icon> icons;
  // One counter serves objects and icons, so no value stands for both. The first handle is
  // 0x40004, far above the small numbers BrushColour reads as system colours.
  uintptr_t next = 0x40000;
  // Handles of the stock objects made so far, by index.
  std::map<int, HGDIOBJ> stock;
};

// Recursive, since window functions such as GetClientRect are called while it is held and the same
// thread may then enter again.
std::recursive_mutex g_mutex;
State& St() {
  // Allocated once and never deleted, so calls made while the process ends still find it.
  static auto* state = new State;
  return *state;
}

// Drops every object, surface and icon at once, stock objects included. Old handles and pointers
// to DIB bits are dead afterwards, and the counter starts over, so their values will be given out
// again.
void ResetGdi() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  St() = State{};
}

struct Registrar {
  // Runs during static initialisation and enters ResetGdi among the layer's reset functions.
  Registrar() { layer::RegisterReset(&ResetGdi); }
} g_registrar;

// Null for an unknown handle and for one of another kind, so callers need a single test. The
// pointer holds only while the lock is held and the object stays in the table.
template <typename T>
T* Get(HANDLE h) {
  auto it = St().objects.find(reinterpret_cast<uintptr_t>(h));
  return it == St().objects.end() ? nullptr : dynamic_cast<T*>(it->second.get());
}

// The table takes over the object; erasing its entry frees it unless someone else still shares it.
// The caller must hold the lock.
HANDLE Add(std::shared_ptr<Object> object) {
  uintptr_t value = (St().next += 4);
  St().objects[value] = std::move(object);
  return reinterpret_cast<HANDLE>(value);
}

// A COLORREF keeps red in its lowest byte, a pixel keeps it in the third: RGB(255, 128, 0) is
// 0x000080FF and becomes 0x00FF8000. The top byte is dropped.
uint32_t ToPixel(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
COLORREF ToColour(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

// Pixels of a bitmap, a window surface or bits a caller passed in, read and written as 0x00RRGGBB.
struct View {
  // Borrowed memory: the view must not outlive the bitmap, surface or caller's buffer it points
  // into.
  uint8_t* base = nullptr;
  int width = 0, height = 0, bpp = 32, stride = 0;
  bool bottomUp = false;
  const RGBQUAD* palette = nullptr;
  int paletteSize = 0;

  // The ViewOf functions return an empty view when they fail, so this is the test for their
  // success. GetPx and SetPx check no bounds and rely on the caller for them.
  bool Valid() const { return base && width > 0 && height > 0; }
  // Callers count y from the top throughout. In a bottom-up image 10 rows high, y = 0 is stored
  // row 9.
  uint8_t* Row(int y) const { return base + static_cast<size_t>(bottomUp ? height - 1 - y : y) * stride; }
  uint32_t GetPx(int x, int y) const {
    const uint8_t* p = Row(y);
    switch (bpp) {
      case 32:
        p += x * 4;
        return (p[2] << 16) | (p[1] << 8) | p[0];
      case 24:
        p += x * 3;
        return (p[2] << 16) | (p[1] << 8) | p[0];
      case 8: {
        int i = p[x];
        // An index beyond the palette reads as black instead of reaching past the table.
        if (!palette || i >= paletteSize) return 0;
        return (palette[i].rgbRed << 16) | (palette[i].rgbGreen << 8) | palette[i].rgbBlue;
      }
      default:
        return 0;
    }
  }
  // Const because only the memory behind `base` changes. Images of 8 bits a pixel are read-only
  // here: nothing is written for them.
  void SetPx(int x, int y, uint32_t c) const {
    uint8_t* p = Row(y);
    if (bpp == 32) {
      p += x * 4;
      p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF, p[3] = 0;
    } else if (bpp == 24) {
      p += x * 3;
      p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF;
    }
  }
};

// Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, which gives 16
// bytes rather than 15.
int StrideOf(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

View ViewOf(Bitmap* b) {
  if (!b) return {};
  return View{b->bits.data(), b->width, b->height, b->bpp, b->stride, b->bottomUp, nullptr, 0};
}

// A window's surface, sized to its client area (the desktop's: the virtual screen).
Surface* SurfaceOf(HWND hwnd) {
  RECT client{};
  // A null window is the screen, which shares the desktop window's surface.
  if (!hwnd) hwnd = GetDesktopWindow();
  if (hwnd == GetDesktopWindow()) {
    RECT v = winlayer::VirtualScreenRect();
    client = {0, 0, v.right - v.left, v.bottom - v.top};
  } else if (!GetClientRect(hwnd, &client)) {
    return nullptr;
  }
  // The first use of a window creates an empty entry, which the size test below then brings to its
  // real size.
  Surface& s = St().surfaces[reinterpret_cast<uintptr_t>(hwnd)];
  // Sizes are compared on every use, so a resized window is noticed at its next drawing. The
  // overlapping top-left part is kept and new pixels are black. The pixel memory moves, so views
  // taken before a resize are no longer valid.
  if (s.width != client.right || s.height != client.bottom) {
    Surface resized;
    resized.width = client.right, resized.height = client.bottom;
    resized.pixels.assign(static_cast<size_t>(resized.width) * resized.height, 0);
    for (int y = 0; y < std::min(s.height, resized.height); ++y)
      std::copy_n(s.pixels.begin() + static_cast<size_t>(y) * s.width, std::min(s.width, resized.width),
                  resized.pixels.begin() + static_cast<size_t>(y) * resized.width);
    s = std::move(resized);
  }
  return &s;
}

View ViewOfSurface(Surface* s) {
  // A window without client area has no pixels; the empty view makes drawing on it do nothing.
  if (!s || s->pixels.empty()) return {};
  return View{
      reinterpret_cast<uint8_t*>(s->pixels.data()), s->width, s->height, 32, s->width * 4, false, nullptr, 0};
}

// The one place that decides where a DC draws: a memory DC on its selected bitmap, any other on
// its window's surface.
View ViewOfDc(HDC hdc) {
  Dc* dc = Get<Dc>(hdc);
  if (!dc) return {};
  if (dc->memory) return ViewOf(Get<Bitmap>(dc->bitmap));
  return ViewOfSurface(SurfaceOf(dc->hwnd));
}

// Caller-supplied DIB bits described by a BITMAPINFO.
View ViewOfDib(const void* bits, const BITMAPINFO* bmi) {
  if (!bits || !bmi) return {};
  const auto& h = bmi->bmiHeader;
  // Only uncompressed images of 8, 24 or 32 bits are understood; anything else gives an empty
  // view, which callers treat as a failure.
  if (h.biCompression != BI_RGB || (h.biBitCount != 24 && h.biBitCount != 32 && h.biBitCount != 8) ||
      h.biWidth <= 0 || h.biHeight == 0)
    return {};
  // One view type serves reading and writing, hence the cast; callers that were given const bits
  // only read through it. A positive height means bottom-up rows, a negative one top-down.
  View v{static_cast<uint8_t*>(const_cast<void*>(bits)),
         h.biWidth,
         std::abs(h.biHeight),
         h.biBitCount,
         StrideOf(h.biWidth, h.biBitCount),
         h.biHeight > 0,
         nullptr,
         0};
  if (h.biBitCount == 8) {
    v.palette = bmi->bmiColors;
    // Zero colours used stands for the full table of 256; larger counts are cut to that.
    v.paletteSize = h.biClrUsed ? static_cast<int>(std::min<DWORD>(h.biClrUsed, 256)) : 256;
  }
  return v;
}

// Copies a source rectangle to a destination rectangle, nearest pixel, clipped to both; source
// pixels of the key colour (0x00RRGGBB), when one is given, are skipped.
void Stretch(const View& dst, int xd, int yd, int wd, int hd, const View& src, int xs, int ys, int ws, int hs,
             int64_t key = -1) {
  if (!dst.Valid() || !src.Valid() || wd == 0 || hd == 0 || ws == 0 || hs == 0) return;
  // Two negative extents cancel each other out; the image is mirrored only when exactly one side
  // of the pair is negative.
  bool mirrorX = (wd < 0) != (ws < 0), mirrorY = (hd < 0) != (hs < 0);
  // A negative extent runs from the given corner back towards smaller coordinates.
  if (wd < 0) xd += wd + 1, wd = -wd;
  // The given corner is itself part of the rectangle, hence the added one: yd = 9 with hd = -10
  // becomes yd = 0 with hd = 10, covering rows 0 to 9.
  if (hd < 0) yd += hd + 1, hd = -hd;
  if (ws < 0) xs += ws + 1, ws = -ws;
  if (hs < 0) ys += hs + 1, hs = -hs;
  for (int y = 0; y < hd; ++y) {
    int dy = yd + y;
    if (dy < 0 || dy >= dst.height) continue;
    // Three source rows on six destination rows give 0, 0, 1, 1, 2, 2, and the reverse when
    // mirrored. The product is formed in 64 bits so that large extents do not overflow.
    int sy = ys + static_cast<int>((static_cast<int64_t>(mirrorY ? hd - 1 - y : y) * hs) / hd);
    if (sy < 0 || sy >= src.height) continue;
    for (int x = 0; x < wd; ++x) {
      int dx = xd + x;
      if (dx < 0 || dx >= dst.width) continue;
      int sx = xs + static_cast<int>((static_cast<int64_t>(mirrorX ? wd - 1 - x : x) * ws) / wd);
      if (sx < 0 || sx >= src.width) continue;
      uint32_t px = src.GetPx(sx, sy);
      // Pixels are never negative, so the default key of -1 matches none and all are copied.
      if (static_cast<int64_t>(px) != key) dst.SetPx(dx, dy, px);
    }
  }
}

// Copies whole scan lines between a bitmap and caller bits of the same width. Scan lines are
// numbered as the caller's bits store them: from the bottom for bottom-up bits.
int CopyScanLines(const View& dst, const View& src, const View& callerBits, UINT start, UINT lines) {
  int copied = 0;
  // Lines beyond the shorter of the two images are neither copied nor counted.
  int height = std::min(dst.height, src.height);
  for (UINT line = start; line < start + lines && static_cast<int>(line) < height; ++line) {
    int y = callerBits.bottomUp ? callerBits.height - 1 - static_cast<int>(line) : static_cast<int>(line);
    // Runs over the source's width without a check on the destination; both callers refuse
    // differing widths first.
    for (int x = 0; x < src.width; ++x) dst.SetPx(x, y, src.GetPx(x, y));
    ++copied;
  }
  return copied;
}

// Copying a view onto itself reads from a copy so overlapping moves stay right.
void ReadFromCopyWhenSame(const View& dst, View* src, std::vector<uint8_t>* copy) {
  // Equal base addresses mean the same image. Only then is it copied, and `copy` must live as long
  // as `src` is read, since `src` points into it afterwards.
  if (src->base != dst.base || !src->Valid()) return;
  copy->assign(src->base, src->base + static_cast<size_t>(src->stride) * src->height);
  src->base = copy->data();
}

void Fill(const View& dst, RECT r, uint32_t colour) {
  if (!dst.Valid()) return;
  // Clipped before the loops, because SetPx checks nothing. Right and bottom are exclusive, and an
  // empty rectangle paints nothing.
  r.left = std::max<LONG>(r.left, 0), r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, dst.width), r.bottom = std::min<LONG>(r.bottom, dst.height);
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) dst.SetPx(x, y, colour);
}

bool BrushColour(HBRUSH brush, COLORREF* colour) {
  uintptr_t value = reinterpret_cast<uintptr_t>(brush);
  // Tested before the lookup, since such a value is no handle. A null brush falls through and
  // fails there.
  if (value > 0 && value <= 31) {  // a system colour index plus one
    *colour = GetSysColor(static_cast<int>(value - 1));
    return true;
  }
  Brush* b = Get<Brush>(brush);
  if (!b || b->hollow) return false;
  *colour = b->colour;
  return true;
}

// The one-pixel bitmap every memory DC starts with.
constexpr int kDefaultBitmap = 1000;

// Makes a stock object at its first request and returns the same handle from then on. The caller
// must hold the lock.
HGDIOBJ Stock(int index) {
  auto it = St().stock.find(index);
  if (it != St().stock.end()) return it->second;
  std::shared_ptr<Object> object;
  switch (index) {
    case WHITE_BRUSH:
    case LTGRAY_BRUSH:
    case GRAY_BRUSH:
    case DKGRAY_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH: {
      static const COLORREF kColours[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                          RGB(64, 64, 64),    RGB(0, 0, 0),       RGB(0, 0, 0)};
      auto b = std::make_shared<Brush>();
      // The index is used directly, so the table must follow the order of the brush constants,
      // from WHITE_BRUSH at 0 to NULL_BRUSH at 5.
      b->colour = kColours[index];
      b->hollow = index == NULL_BRUSH;
      object = b;
      break;
    }
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN: {
      auto p = std::make_shared<Pen>();
      p->colour = index == WHITE_PEN ? RGB(255, 255, 255) : 0;
      object = p;
      break;
    }
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case ANSI_VAR_FONT:
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: {
      auto f = std::make_shared<Font>();
      f->lf.lfHeight = index == DEFAULT_GUI_FONT ? -11 : 16;
      f->lf.lfWeight = FW_NORMAL;
      std::strcpy(f->lf.lfFaceName, index == DEFAULT_GUI_FONT ? "MS Shell Dlg" : "System");
      object = f;
      break;
    }
    case kDefaultBitmap: {
      auto b = std::make_shared<Bitmap>();
      b->width = b->height = 1, b->stride = 4;
      b->bits.assign(4, 0);
      object = b;
      break;
    }
    default:
      return nullptr;
  }
  // Set before the handle is given out, so DeleteObject can at no time remove the object.
  object->stock = true;
  HGDIOBJ h = Add(object);
  St().stock[index] = h;
  return h;
}

HDC NewDc(bool memory, HWND hwnd) {
  auto dc = std::make_shared<Dc>();
  dc->memory = memory;
  dc->hwnd = hwnd;
  dc->brush = Stock(WHITE_BRUSH);
  dc->font = Stock(SYSTEM_FONT);
  dc->pen = Stock(BLACK_PEN);
  // Only memory DCs carry a bitmap; ViewOfDc sends the others to their window's surface.
  if (memory) dc->bitmap = Stock(kDefaultBitmap);
  return static_cast<HDC>(Add(dc));
}

// Icons have a table of their own, so the functions for GDI objects do not find them. The caller
// must hold the lock.
HANDLE NewIcon(Icon icon) {
  uintptr_t value = (St().next += 4);
  // Records without an image get opaque grey. This keeps the rule that `pixels` holds width times
  // height entries, on which GetIconInfo relies when it copies them.
  if (icon.pixels.empty()) icon.pixels.assign(static_cast<size_t>(icon.width) * icon.height, 0xFF808080u);
  St().icons[value] = std::move(icon);
  return reinterpret_cast<HANDLE>(value);
}

// An icon or cursor from a module resource: an icon file image (directory then images) or a bare
// 32-bit DIB; the size of its first image, its pixels when they are a 32-bit DIB.
bool IconFromResource(HINSTANCE module, LPCSTR name, bool cursor, Icon* icon) {
  // The group type is tried before the single image type, and the first resource found ends the
  // search.
  LPCSTR types[] = {cursor ? MAKEINTRESOURCE(12) : RT_GROUP_ICON, cursor ? MAKEINTRESOURCE(1) : RT_ICON};
  for (LPCSTR type : types) {
    HRSRC res = FindResourceA(module, name, type);
    if (!res) continue;
    HGLOBAL data = LoadResource(module, res);
    const uint8_t* bytes = static_cast<const uint8_t*>(LockResource(data));
    DWORD size = SizeofResource(module, res);
    if (!bytes) continue;
    // 22 bytes are the 6-byte header of an icon file and one 16-byte directory entry; type 1 is an
    // icon, 2 a cursor.
    if (size >= 22 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2)) {
      // The directory has one byte for each side, in which 0 stands for 256.
      icon->width = bytes[6] ? bytes[6] : 256;
      icon->height = bytes[7] ? bytes[7] : 256;
      uint32_t offset;
      // The image's offset is the last field of the first entry. It is copied out because the
      // bytes need not be aligned.
      std::memcpy(&offset, bytes + 18, 4);
      if (offset < size) bytes += offset, size -= offset;
    }
    if (size >= sizeof(BITMAPINFOHEADER)) {
      BITMAPINFOHEADER h;
      std::memcpy(&h, bytes, sizeof(h));
      int height = std::abs(h.biHeight) / 2;  // colour and mask halves
      // The limits on both sides and the test against `size` must hold before the rows are copied:
      // they keep the reads within the resource.
      if (h.biSize == sizeof(h) && h.biBitCount == 32 && h.biWidth > 0 && h.biWidth <= 256 && height > 0 &&
          height <= 256 && sizeof(h) + static_cast<size_t>(h.biWidth) * height * 4 <= size) {
        icon->width = h.biWidth, icon->height = height;
        icon->pixels.resize(static_cast<size_t>(h.biWidth) * height);
        const uint8_t* px = bytes + sizeof(h);
        // The rows are stored bottom-up, so the first one read goes to the last row of `pixels`.
        for (int y = 0; y < height; ++y)
          std::memcpy(&icon->pixels[static_cast<size_t>(height - 1 - y) * h.biWidth],
                      px + static_cast<size_t>(y) * h.biWidth * 4, static_cast<size_t>(h.biWidth) * 4);
      }
    }
    // Also true when no pixels could be read: the size found so far stands, and NewIcon fills in
    // the grey image.
    return true;
  }
  return false;
}

// LoadIconA and LoadCursorA hand out shared records, which DestroyIcon leaves alone.
HANDLE LoadIconRecord(HINSTANCE module, LPCSTR name, bool cursor, int cx, int cy, bool shared) {
  // The range of the system's predefined icon and cursor ids. These need no module and no
  // resource: they get a default record with a grey image.
  bool stockName = IS_INTRESOURCE(name) && reinterpret_cast<uintptr_t>(name) >= 32512 &&
                   reinterpret_cast<uintptr_t>(name) <= 32651;
  Icon icon;
  icon.isIcon = !cursor;
  icon.shared = shared;
  // Replaces the icon's default hot spot in the middle with the top-left corner.
  if (cursor) icon.hotX = icon.hotY = 0;
  if (!module || stockName) {
    if (!stockName) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
  } else if (!IconFromResource(module, name, cursor, &icon)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // A zero for either side means the image keeps its own size.
  if (cx > 0 && cy > 0 && (cx != icon.width || cy != icon.height)) {
    Icon scaled = icon;
    scaled.width = cx, scaled.height = cy;
    scaled.pixels.assign(static_cast<size_t>(cx) * cy, 0xFF808080u);
    // Nearest pixel: scaling 32 down to 16 takes column 10 for column 5. Without an image the grey
    // filling stays.
    if (!icon.pixels.empty())
      for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x)
          scaled.pixels[static_cast<size_t>(y) * cx + x] =
              icon.pixels[static_cast<size_t>(y * icon.height / cy) * icon.width + x * icon.width / cx];
    icon = scaled;
  }
  // Taken only now: the resource is read and scaled in a local record, which needs no lock.
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return NewIcon(icon);
}

}  // namespace

namespace winlayer {

// Forgets the window's pixels; if the same handle is drawn on again, it starts from a black
// surface.
void DropWindowSurface(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  St().surfaces.erase(reinterpret_cast<uintptr_t>(hwnd));
}

void EraseWindowBackground(HWND hwnd, HBRUSH brush) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  COLORREF colour;
  // A null, unknown or hollow brush leaves the pixels as they are.
  if (!BrushColour(brush, &colour)) return;
  Surface* s = SurfaceOf(hwnd);
  if (s) std::fill(s->pixels.begin(), s->pixels.end(), ToPixel(colour));
}

}  // namespace winlayer

namespace platform_testing {

// Returns a copy of the pixels, so later drawing does not change it. A null window gives the
// screen, one without a surface the empty default.
WindowSurface GetWindowSurface(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  WindowSurface out;
  if (Surface* s = SurfaceOf(hwnd)) out.width = s->width, out.height = s->height, out.pixels = s->pixels;
  return out;
}

}  // namespace platform_testing

extern "C" {

HDC WINAPI GetDC(HWND hwnd) {
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // Each call makes a new DC with default settings, which stays in the table until ReleaseDC or
  // DeleteDC.
  return NewDc(false, hwnd);
}

// Draws on the client area's surface with the same origin as GetDC, as no surface is kept for the
// frame.
HDC WINAPI GetWindowDC(HWND hwnd) { return GetDC(hwnd); }

int WINAPI ReleaseDC(HWND, HDC hdc) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Dc* dc = Get<Dc>(hdc);
  // A memory DC is refused; it has to go through DeleteDC, which also releases its bitmap.
  if (!dc || dc->memory) return 0;
  St().objects.erase(reinterpret_cast<uintptr_t>(hdc));
  return 1;
}

HDC WINAPI CreateCompatibleDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // The given DC is only checked to exist; the new one does not take over its settings. It draws
  // on the one-pixel bitmap until another is selected.
  if (hdc && !Get<Dc>(hdc)) return nullptr;
  return NewDc(true, nullptr);
}

BOOL WINAPI DeleteDC(HDC hdc) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Dc* dc = Get<Dc>(hdc);
  if (!dc) return FALSE;
  // The bitmap outlives the DC, so its mark is cleared; otherwise it could never be deleted or
  // selected elsewhere.
  if (Bitmap* b = Get<Bitmap>(dc->bitmap)) b->selectedInto = nullptr;
  St().objects.erase(reinterpret_cast<uintptr_t>(hdc));
  return TRUE;
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // At most 2^28 pixels, which is 1 GiB at four bytes each. The product is formed in 64 bits so
  // that it cannot wrap below the limit.
  if (!Get<Dc>(hdc) || cx <= 0 || cy <= 0 || static_cast<int64_t>(cx) * cy > (1 << 28)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<Bitmap>();
  b->width = cx, b->height = cy, b->bpp = 32, b->stride = cx * 4;
  b->bits.assign(static_cast<size_t>(b->stride) * cy, 0);
  return static_cast<HBITMAP>(Add(b));
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* bmi, UINT usage, VOID** bits, HANDLE section, DWORD) {
  // Cleared first, so every failure below leaves the caller a null pointer.
  if (bits) *bits = nullptr;
  if (!bmi || section || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto& h = bmi->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB ||
      (h.biBitCount != 24 && h.biBitCount != 32) || h.biWidth <= 0 || h.biHeight == 0 ||
      static_cast<int64_t>(h.biWidth) * std::abs(static_cast<int64_t>(h.biHeight)) > (1 << 28)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  auto b = std::make_shared<Bitmap>();
  b->width = h.biWidth, b->height = std::abs(h.biHeight), b->bpp = h.biBitCount;
  b->stride = StrideOf(b->width, b->bpp);
  b->bottomUp = h.biHeight > 0;
  b->dib = true;
  b->bits.assign(static_cast<size_t>(b->stride) * b->height, 0);
  // The application draws straight into the bitmap's own bytes. The pointer is good until the
  // bitmap is deleted.
  if (bits) *bits = b->bits.data();
  return static_cast<HBITMAP>(Add(b));
}

// Puts the object in the slot its kind calls for and returns the handle that was there, so the
// caller can select it back later. Null means that nothing was changed.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Dc* dc = Get<Dc>(hdc);
  auto it = St().objects.find(reinterpret_cast<uintptr_t>(h));
  if (!dc || it == St().objects.end()) return nullptr;
  Object* o = it->second.get();
  HGDIOBJ old = nullptr;
  switch (o->kind) {
    case kBitmap: {
      auto* b = static_cast<Bitmap*>(o);
      // Bitmaps go into memory DCs only, and into one at a time; selecting one again into the DC
      // that already holds it is allowed.
      if (!dc->memory || (!b->stock && b->selectedInto && b->selectedInto != hdc)) return nullptr;
      // The old mark is cleared before the new one is set. When the same bitmap is selected again,
      // the other order would leave it unmarked.
      if (Bitmap* prev = Get<Bitmap>(dc->bitmap)) prev->selectedInto = nullptr;
      old = dc->bitmap;
      dc->bitmap = h;
      // The stock bitmap sits in many DCs at once, so it gets no mark.
      if (!b->stock) b->selectedInto = hdc;
      return old;
    }
    case kBrush:
      old = dc->brush, dc->brush = h;
      return old;
    case kFont:
      old = dc->font, dc->font = h;
      return old;
    case kPen:
      old = dc->pen, dc->pen = h;
      return old;
    default:
      return nullptr;
  }
}

int WINAPI GetObjectA(HANDLE h, int size, LPVOID out) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (Bitmap* b = Get<Bitmap>(h)) {
    // As for each kind here, a null buffer asks for the size needed, and one that is too small
    // gives 0.
    if (!out) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{
        0, b->width, b->height, b->stride, 1, static_cast<WORD>(b->bpp), b->dib ? b->bits.data() : nullptr};
    // A caller with room for a DIBSECTION gets it, with a negative height for top-down rows; a
    // smaller buffer gets only the BITMAP part.
    if (b->dib && size >= static_cast<int>(sizeof(DIBSECTION))) {
      DIBSECTION ds{};
      ds.dsBm = bm;
      ds.dsBmih = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER),
                                   b->width,
                                   b->bottomUp ? b->height : -b->height,
                                   1,
                                   static_cast<WORD>(b->bpp),
                                   BI_RGB,
                                   static_cast<DWORD>(b->bits.size()),
                                   0,
                                   0,
                                   0,
                                   0};
      std::memcpy(out, &ds, sizeof(ds));
      return sizeof(DIBSECTION);
    }
    std::memcpy(out, &bm, sizeof(bm));
    return sizeof(BITMAP);
  }
  if (Brush* b = Get<Brush>(h)) {
    if (!out) return sizeof(LOGBRUSH);
    if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
    LOGBRUSH lb{static_cast<UINT>(b->hollow ? BS_NULL : BS_SOLID), b->colour, 0};
    std::memcpy(out, &lb, sizeof(lb));
    return sizeof(LOGBRUSH);
  }
  if (Font* f = Get<Font>(h)) {
    if (!out) return sizeof(LOGFONTA);
    if (size < static_cast<int>(sizeof(LOGFONTA))) return 0;
    std::memcpy(out, &f->lf, sizeof(LOGFONTA));
    return sizeof(LOGFONTA);
  }
  return 0;
}

BOOL WINAPI DeleteObject(HGDIOBJ h) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  auto it = St().objects.find(reinterpret_cast<uintptr_t>(h));
  // DCs are refused here; they have functions of their own.
  if (it == St().objects.end() || it->second->kind == kDc) return FALSE;
  if (it->second->stock) return TRUE;
  if (auto* b = dynamic_cast<Bitmap*>(it->second.get()); b && b->selectedInto) return FALSE;
  // Brushes, fonts and pens do not record where they are selected, and several DCs may hold the
  // same one, so all DCs are searched.
  for (const auto& [value, o] : St().objects)
    if (auto* dc = dynamic_cast<Dc*>(o.get()); dc && (dc->brush == h || dc->font == h || dc->pen == h))
      return FALSE;
  St().objects.erase(it);
  return TRUE;
}

HGDIOBJ WINAPI GetStockObject(int i) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // The default bitmap's index is internal to this code and is not given out.
  return i == kDefaultBitmap ? nullptr : Stock(i);
}

BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                       int ySrc, int wSrc, int hSrc, DWORD rop) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  View dst = ViewOfDc(hdcDest);
  if (!Get<Dc>(hdcDest)) return FALSE;
  // This flag only modifies an operation, so it is removed before the comparisons.
  rop &= ~static_cast<DWORD>(CAPTUREBLT);
  // These operations need no source, so `hdcSrc` is not looked at and may be null.
  if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY) {
    COLORREF colour = rop == WHITENESS ? RGB(255, 255, 255) : 0;
    // Painting with a hollow brush is a success that changes nothing.
    if (rop == PATCOPY && !BrushColour(static_cast<HBRUSH>(Get<Dc>(hdcDest)->brush), &colour)) return TRUE;
    Fill(dst, RECT{xDest, yDest, xDest + wDest, yDest + hDest}, ToPixel(colour));
    return TRUE;
  }
  if (rop != SRCCOPY || !Get<Dc>(hdcSrc)) return FALSE;
  View src = ViewOfDc(hdcSrc);
  std::vector<uint8_t> copy;
  // Needed when both DCs draw on the same pixels: scrolling a window by one row would otherwise
  // read rows already overwritten.
  ReadFromCopyWhenSame(dst, &src, &copy);
  Stretch(dst, xDest, yDest, wDest, hDest, src, xSrc, ySrc, wSrc, hSrc);
  return TRUE;
}

BOOL WINAPI TransparentBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                           int ySrc, int wSrc, int hSrc, UINT key) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // Negative extents, which StretchBlt takes as mirroring for a copy, are refused here.
  if (!Get<Dc>(hdcDest) || !Get<Dc>(hdcSrc) || wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0) return FALSE;
  View dst = ViewOfDc(hdcDest), src = ViewOfDc(hdcSrc);
  std::vector<uint8_t> copy;
  ReadFromCopyWhenSame(dst, &src, &copy);
  // The key is a COLORREF and must be brought into pixel order, because Stretch compares it with
  // pixels.
  Stretch(dst, xDest, yDest, wDest, hDest, src, xSrc, ySrc, wSrc, hSrc, ToPixel(key));
  return TRUE;
}

BOOL WINAPI PrintWindow(HWND hwnd, HDC hdc, UINT) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Surface* s = IsWindow(hwnd) ? SurfaceOf(hwnd) : nullptr;
  if (!s || !Get<Dc>(hdc)) return FALSE;
  // Copied one to one from the window's top-left corner; what does not fit on the destination is
  // clipped.
  Stretch(ViewOfDc(hdc), 0, 0, s->width, s->height, ViewOfSurface(s), 0, 0, s->width, s->height);
  return TRUE;
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  // With equal extents on both sides the stretch copies pixel for pixel.
  return StretchBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}

int WINAPI SetStretchBltMode(HDC hdc, int mode) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Dc* dc = Get<Dc>(hdc);
  if (!dc) return 0;
  int old = dc->stretchMode;
  // Kept so the next call can return it; Stretch takes the nearest pixel in every mode.
  dc->stretchMode = mode;
  return old;
}

int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                         int hSrc, const VOID* bits, const BITMAPINFO* bmi, UINT usage, DWORD rop) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  View src = ViewOfDib(bits, bmi);
  if (!Get<Dc>(hdc) || !src.Valid() || usage != DIB_RGB_COLORS ||
      (rop & ~static_cast<DWORD>(CAPTUREBLT)) != SRCCOPY)
    return 0;
  // Source coordinates count from the image's bottom-left corner for bottom-up images.
  int top = src.bottomUp ? src.height - ySrc - hSrc : ySrc;
  // In a bottom-up image 100 rows high, 30 rows from ySrc = 0 are the lowest ones, so `top` is 70.
  // A top-down image uses ySrc as it stands.
  Stretch(ViewOfDc(hdc), xDest, yDest, wDest, hDest, src, xSrc, top, wSrc, hSrc);
  return std::abs(hSrc);
}

int WINAPI SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc,
                             UINT startScan, UINT lines, const VOID* bits, const BITMAPINFO* bmi,
                             UINT usage) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  View src = ViewOfDib(bits, bmi);
  // The bits must begin with the image's first scan line; a later start is refused.
  if (!Get<Dc>(hdc) || !src.Valid() || usage != DIB_RGB_COLORS || startScan != 0) return 0;
  // The caller may supply fewer lines than the header names. The height is cut before `top` is
  // worked out, so that no row beyond the supplied ones is read.
  src.height = std::min<int>(src.height, static_cast<int>(lines));
  int top = src.bottomUp ? src.height - ySrc - static_cast<int>(h) : ySrc;
  Stretch(ViewOfDc(hdc), xDest, yDest, static_cast<int>(w), static_cast<int>(h), src, xSrc, top,
          static_cast<int>(w), static_cast<int>(h));
  return src.height;
}

int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO bmi,
                     UINT usage) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Bitmap* b = Get<Bitmap>(hbm);
  if (!Get<Dc>(hdc) || !b || !bmi || usage != DIB_RGB_COLORS) return 0;
  auto& h = bmi->bmiHeader;
  // Without a buffer the call only describes the bitmap in the header, so the caller can size its
  // memory and call again.
  if (!bits) {
    h.biWidth = b->width;
    // A negative height marks top-down rows and is given for top-down DIB sections only. Other
    // bitmaps are described as bottom-up, although their rows are stored from the top.
    h.biHeight = b->bottomUp || !b->dib ? b->height : -b->height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(b->bpp);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(StrideOf(b->width, b->bpp) * b->height);
    return b->height;
  }
  View dst = ViewOfDib(bits, bmi);
  // Views of 8 bits cannot be written to, and CopyScanLines needs equal widths.
  if (!dst.Valid() || dst.bpp == 8 || dst.width != b->width) return 0;
  // The caller's bits are the destination here, so they also decide how the lines are numbered.
  return CopyScanLines(dst, ViewOf(b), dst, start, lines);
}

int WINAPI SetDIBits(HDC, HBITMAP hbm, UINT start, UINT lines, const VOID* bits, const BITMAPINFO* bmi,
                     UINT usage) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Bitmap* b = Get<Bitmap>(hbm);
  View src = ViewOfDib(bits, bmi);
  if (!b || !src.Valid() || usage != DIB_RGB_COLORS || src.width != b->width) return 0;
  // The caller's bits are the source this time, and again number the lines.
  return CopyScanLines(ViewOf(b), src, src, start, lines);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF colour) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  auto b = std::make_shared<Brush>();
  // Only the three colour bytes are kept.
  b->colour = colour & 0xFFFFFF;
  return static_cast<HBRUSH>(Add(b));
}

int WINAPI FillRect(HDC hdc, const RECT* rc, HBRUSH brush) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  COLORREF colour;
  // A hollow brush returns 0 here, whereas PATCOPY in StretchBlt counts it as done. A system
  // colour index plus one is accepted in place of a handle.
  if (!rc || !Get<Dc>(hdc) || !BrushColour(brush, &colour)) return 0;
  Fill(ViewOfDc(hdc), *rc, ToPixel(colour));
  return 1;
}

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF colour) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Dc* dc = Get<Dc>(hdc);
  // An unknown DC gives CLR_INVALID, which differs from any plain RGB colour that could be the old
  // value.
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->text;
  dc->text = colour;
  return old;
}

COLORREF WINAPI SetBkColor(HDC hdc, COLORREF colour) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Dc* dc = Get<Dc>(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->background;
  dc->background = colour;
  return old;
}

int WINAPI SetBkMode(HDC hdc, int mode) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Dc* dc = Get<Dc>(hdc);
  // Both valid modes are nonzero, so 0 tells failure from an old mode.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  View v = ViewOfDc(hdc);
  // The bounds are tested here because GetPx tests none. A DC that has no pixels fails the same
  // way.
  if (!v.Valid() || x < 0 || y < 0 || x >= v.width || y >= v.height) return CLR_INVALID;
  return ToColour(v.GetPx(x, y));
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF colour) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  View v = ViewOfDc(hdc);
  if (!v.Valid() || x < 0 || y < 0 || x >= v.width || y >= v.height) return static_cast<COLORREF>(-1);
  v.SetPx(x, y, ToPixel(colour));
  // Returns the colour as stored, without its top byte.
  return colour & 0xFFFFFF;
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lf) {
  if (!lf) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  auto f = std::make_shared<Font>();
  f->lf = *lf;
  // The caller's name may fill the whole field, so its end is forced.
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  return static_cast<HFONT>(Add(f));
}

HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                         DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCSTR face) {
  LOGFONTA lf{height,
              width,
              escapement,
              orientation,
              weight,
              static_cast<BYTE>(italic),
              static_cast<BYTE>(underline),
              static_cast<BYTE>(strikeOut),
              static_cast<BYTE>(charSet),
              static_cast<BYTE>(outPrecision),
              static_cast<BYTE>(clipPrecision),
              static_cast<BYTE>(quality),
              static_cast<BYTE>(pitchAndFamily),
              {}};
  // The structure starts zeroed and the last byte is not written, so a longer name is cut and
  // still terminated.
  if (face) std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

// Measures text with one fixed width per byte and returns the height of its lines. No pixel is
// written, and the rectangle changes only with DT_CALCRECT.
int WINAPI DrawTextA(HDC hdc, LPCSTR text, int count, LPRECT rc, UINT format) {
  if (!text || !rc) return 0;
  int lineHeight = 16, advance = 8;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Dc* dc = Get<Dc>(hdc);
    if (!dc) return 0;
    if (Font* f = Get<Font>(dc->font)) {
      lineHeight = std::max<int>(1, std::abs(f->lf.lfHeight));
      // A font without a width gets half its height: a height of -11 gives lines of 11 and an
      // advance of 5.
      advance = f->lf.lfWidth > 0 ? f->lf.lfWidth : std::max(1, lineHeight / 2);
    }
  }
  std::string s = count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
  if (!(format & DT_NOPREFIX)) s.erase(std::remove(s.begin(), s.end(), '&'), s.end());
  // At least one character per line; with none, the wrapping loop below would never get shorter.
  int maxChars = std::max(1, static_cast<int>((rc->right - rc->left) / advance));
  std::vector<size_t> lineLengths;
  size_t pos = 0;
  // The end is included, so empty text is one line and "a\n" is two.
  while (pos <= s.size()) {
    size_t end = (format & DT_SINGLELINE) ? s.size() : s.find('\n', pos);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) {
      while (static_cast<int>(line.size()) > maxChars) {
        // Breaks at the last space up to the limit, or in mid-word when there is none. With a
        // limit of 5, "hello world" gives "hello" and "world"; the space at the break is dropped.
        size_t cut = line.rfind(' ', static_cast<size_t>(maxChars));
        if (cut == std::string::npos || cut == 0) cut = static_cast<size_t>(maxChars);
        lineLengths.push_back(cut);
        line = line.substr(cut + (line[cut] == ' ' ? 1 : 0));
      }
    }
    lineLengths.push_back(line.size());
    if (end == s.size()) break;
    pos = end + 1;
  }
  size_t widest = 0;
  for (size_t n : lineLengths) widest = std::max(widest, n);
  int height = lineHeight * static_cast<int>(lineLengths.size());
  if (format & DT_CALCRECT) {
    // The widest line counts after wrapping. The left and top edges stay.
    rc->right = rc->left + static_cast<LONG>(widest) * advance;
    rc->bottom = rc->top + height;
  }
  return height;
}

HICON WINAPI LoadIconA(HINSTANCE module, LPCSTR name) {
  // The zero size keeps the resource's own. The record is shared, so destroying it has no effect.
  return static_cast<HICON>(LoadIconRecord(module, name, false, 0, 0, true));
}

HCURSOR WINAPI LoadCursorA(HINSTANCE module, LPCSTR name) {
  return static_cast<HCURSOR>(LoadIconRecord(module, name, true, 0, 0, true));
}

HANDLE WINAPI LoadImageA(HINSTANCE module, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  if (flags & LR_LOADFROMFILE) {
    SetLastError(ERROR_NOT_SUPPORTED);  // the system loads its images from resources only
    return nullptr;
  }
  if (type != IMAGE_ICON && type != IMAGE_CURSOR) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The default size applies only when the caller gave no width; a zero width without the flag
  // keeps the image's own size.
  if ((flags & LR_DEFAULTSIZE) && cx == 0) cx = cy = 32;
  // Without LR_SHARED the record is the caller's to free with DestroyIcon.
  return LoadIconRecord(module, name, type == IMAGE_CURSOR, cx, cy, (flags & LR_SHARED) != 0);
}

BOOL WINAPI DestroyIcon(HICON icon) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  auto it = St().icons.find(reinterpret_cast<uintptr_t>(icon));
  if (it == St().icons.end()) {
    SetLastError(ERROR_INVALID_HANDLE);  // ERROR_INVALID_CURSOR_HANDLE on the platform
    return FALSE;
  }
  // A shared record stays in the table and its handle remains usable, yet the call succeeds.
  if (!it->second.shared) St().icons.erase(it);
  return TRUE;
}

// Cursors live in the same table as icons, so one function serves both.
BOOL WINAPI DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }

BOOL WINAPI GetIconInfo(HICON icon, PICONINFO info) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  auto it = St().icons.find(reinterpret_cast<uintptr_t>(icon));
  if (it == St().icons.end() || !info) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const Icon& ic = it->second;
  // Every call makes two new bitmaps, which the caller has to delete; the icon keeps its own
  // pixels.
  auto colour = std::make_shared<Bitmap>();
  colour->width = ic.width, colour->height = ic.height, colour->bpp = 32, colour->stride = ic.width * 4;
  colour->bits.resize(static_cast<size_t>(colour->stride) * ic.height);
  // Copies as many bytes as the bitmap holds, which relies on NewIcon having given every icon a
  // full set of pixels.
  std::memcpy(colour->bits.data(), ic.pixels.data(), colour->bits.size());
  auto mask = std::make_shared<Bitmap>();
  *mask = *colour;
  for (size_t i = 0; i < ic.pixels.size(); ++i) {
    // Only an alpha of zero counts as transparent; a half-transparent pixel is opaque in the mask.
    uint32_t m = (ic.pixels[i] >> 24) ? 0 : 0xFFFFFF;  // white where transparent
    std::memcpy(&mask->bits[i * 4], &m, 4);
  }
  info->fIcon = ic.isIcon ? TRUE : FALSE;
  info->xHotspot = ic.hotX;
  info->yHotspot = ic.hotY;
  info->hbmColor = static_cast<HBITMAP>(Add(colour));
  info->hbmMask = static_cast<HBITMAP>(Add(mask));
  return TRUE;
}

}  // extern "C"
