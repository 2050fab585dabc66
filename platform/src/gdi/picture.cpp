// Memory streams and OLE pictures decoded with the layer's image codecs.
#include <olectl.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/state.h"
#include "d3dx/image.h"
#include "window/com_object.h"

namespace {

// Backed either by the caller's HGLOBAL, whose size the stream never changes, or, when that handle
// is null, by own_, which grows as data is written. Read, Write and Seek share the one position_.
class MemoryStream final : public winlayer::ComObject<IStream> {
 public:
  MemoryStream(HGLOBAL global, bool freeOnRelease) : global_(global), free_(freeOnRelease) {}
  ~MemoryStream() override {
    if (global_ && free_) GlobalFree(global_);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {&IID_ISequentialStream, &IID_IStream});
  }
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* read) override {
    if (!pv && cb) return E_POINTER;
    size_t size = Size();
    // A seek may leave position_ past the end, so that case is tested first; otherwise the
    // unsigned subtraction would wrap. With 10 bytes held, position 8 and cb 4, n is 2 and the
    // result is S_FALSE.
    ULONG n = position_ >= size ? 0 : static_cast<ULONG>(std::min<size_t>(cb, size - position_));
    if (n) std::memcpy(pv, Data() + position_, n);
    Done();
    position_ += n;
    if (read) *read = n;
    return n == cb ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* written) override {
    if (!pv && cb) return E_POINTER;
    if (written) *written = 0;
    // A write that does not fit in the HGLOBAL is refused whole, with position_ unmoved and a
    // count of 0. The vector grows instead, and resize fills with zeros any gap left by a seek
    // past the end.
    if (position_ + cb > Size()) {
      if (global_) return STG_E_MEDIUMFULL;
      own_.resize(position_ + cb);
    }
    if (cb) std::memcpy(Data() + position_, pv, cb);
    Done();
    position_ += cb;
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    // An unknown origin yields -1, which no valid base can be, and is rejected below.
    int64_t base = origin == STREAM_SEEK_SET   ? 0
                   : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(position_)
                   : origin == STREAM_SEEK_END ? static_cast<int64_t>(Size())
                                               : -1;
    if (base < 0) return STG_E_INVALIDFUNCTION;
    int64_t target = base + move.QuadPart;
    // Only positions before the start are refused. A target past the end is accepted, and the size
    // stays as it is until a write.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<size_t>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    // An HGLOBAL keeps its size, so a smaller request succeeds without shortening the stream.
    // Neither branch moves position_.
    if (global_) return size.QuadPart <= Size() ? S_OK : STG_E_MEDIUMFULL;
    own_.resize(static_cast<size_t>(size.QuadPart));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }

 private:
  // GlobalSize can report more than was requested at allocation, so the end of the stream may lie
  // beyond the caller's last byte.
  size_t Size() { return global_ ? GlobalSize(global_) : own_.size(); }
  uint8_t* Data() { return global_ ? static_cast<uint8_t*>(GlobalLock(global_)) : own_.data(); }
  void Done() {
    if (global_) GlobalUnlock(global_);
  }

  HGLOBAL global_;
  bool free_;
  std::vector<uint8_t> own_;
  size_t position_ = 0;
};

// A HIMETRIC unit is 0.01 mm, giving 2540 to the inch. The 96 is fixed and does not follow the
// resolution of the target DC.
constexpr LONG kHimetricPerInch = 2540, kPixelsPerInch = 96;

// Takes ownership of the bitmap and deletes it on destruction, so a handle obtained through
// get_Handle is valid only while the picture lives.
class Picture final : public winlayer::ComObject<IPicture> {
 public:
  Picture(HBITMAP bitmap, LONG width, LONG height) : bitmap_(bitmap), width_(width), height_(height) {}
  ~Picture() override { DeleteObject(bitmap_); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return Answer(riid, out, {&IID_IPicture});
  }
  HRESULT STDMETHODCALLTYPE get_Handle(OLE_HANDLE* handle) override {
    if (!handle) return E_POINTER;
    *handle = static_cast<OLE_HANDLE>(reinterpret_cast<uintptr_t>(bitmap_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Type(SHORT* type) override {
    if (!type) return E_POINTER;
    *type = PICTYPE_BITMAP;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* width) override {
    if (!width) return E_POINTER;
    *width = Himetric(width_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* height) override {
    if (!height) return E_POINTER;
    *height = Himetric(height_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
                                   OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc,
                                   LPCRECT) override {
    LONG hmWidth = Himetric(width_), hmHeight = Himetric(height_);
    // Both extents are divisors in px, so zero must be turned away here.
    if (!dc || hmWidth == 0 || hmHeight == 0) return E_INVALIDARG;
    // HIMETRIC y grows upwards from the bottom row; pixel rows grow downwards from the top.
    auto px = [&](int64_t him, int64_t full, int64_t pixels) {
      // The product is formed in 64 bits and the quotient truncates toward zero. The full extent
      // maps back to exactly the pixel count.
      return static_cast<int>(him * pixels / full);
    };
    int sx0 = px(xSrc, hmWidth, width_), sx1 = px(static_cast<int64_t>(xSrc) + cxSrc, hmWidth, width_);
    // For a 96-pixel-high picture, hmHeight is 2540. The customary ySrc 2540 with cySrc -2540
    // gives rows 0 to 96, upright; ySrc 0 with cySrc 2540 gives 96 to 0, which mirrors.
    int sy0 = px(hmHeight - static_cast<int64_t>(ySrc), hmHeight, height_);
    int sy1 = px(hmHeight - (static_cast<int64_t>(ySrc) + cySrc), hmHeight, height_);
    // A source that runs the other way round mirrors the destination.
    bool mirrorX = sx1 < sx0, mirrorY = sy1 < sy0;
    int left = std::min(sx0, sx1), top = std::min(sy0, sy1);
    int width = std::abs(sx1 - sx0), height = std::abs(sy1 - sy0);
    // A negative StretchBlt extent runs back from its starting pixel, so a mirrored blit starts at
    // the last one: x 10 and cx 100 start at 109 and cover 109 down to 10.
    LONG dx = mirrorX ? x + cx - 1 : x, dy = mirrorY ? y + cy - 1 : y;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap_);
    BOOL ok = StretchBlt(dc, dx, dy, mirrorX ? -cx : cx, mirrorY ? -cy : cy, memory, left, top, width, height,
                         SRCCOPY);
    // The bitmap must leave the DC before the DC is deleted, since GDI cannot delete a bitmap that
    // is still selected, nor select it into a second DC.
    SelectObject(memory, old);
    DeleteDC(memory);
    return ok ? S_OK : E_FAIL;
  }

 private:
  static LONG Himetric(LONG pixels) {
    // Adding half the divisor rounds to nearest: 100 pixels become 254048 / 96 = 2646. The 64-bit
    // product avoids overflow for large sizes.
    return static_cast<LONG>((static_cast<int64_t>(pixels) * kHimetricPerInch + kPixelsPerInch / 2) /
                             kPixelsPerInch);
  }
  HBITMAP bitmap_;
  LONG width_, height_;
};

// The decoded image as a 32-bit top-down DIB section.
HBITMAP ToBitmap(const layer::d3dx::Image& image) {
  // Zero marks a pixel format that is not converted; the null result then makes OleLoadPicture
  // fail.
  UINT bytesPerPixel = image.format == D3DFMT_X8R8G8B8 || image.format == D3DFMT_A8R8G8B8 ? 4
                       : image.format == D3DFMT_R8G8B8                                    ? 3
                       : image.format == D3DFMT_L8                                        ? 1
                                                                                          : 0;
  if (!bytesPerPixel) return nullptr;
  BITMAPINFO bmi{};
  // The negative height puts the top row first, matching the order of the copy loop. At 32 bits a
  // pixel, rows need no padding, so the destination stride is simply width * 4.
  bmi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER),
                                   static_cast<LONG>(image.width),
                                   -static_cast<LONG>(image.height),
                                   1,
                                   32,
                                   BI_RGB,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  const BYTE* src = image.Level(0, 0);
  auto* dst = static_cast<uint8_t*>(bits);
  for (UINT y = 0; y < image.height; ++y) {
    // Source rows are stepped by the image's own pitch, which need not equal width times pixel
    // size.
    const BYTE* row = src + static_cast<size_t>(y) * image.Pitch(0);
    for (UINT x = 0; x < image.width; ++x) {
      const BYTE* p = row + static_cast<size_t>(x) * bytesPerPixel;
      uint8_t* q = dst + (static_cast<size_t>(y) * image.width + x) * 4;
      // One-byte luminance is repeated into blue, green and red; the other formats already store
      // their bytes in that order.
      if (bytesPerPixel == 1)
        q[0] = q[1] = q[2] = p[0];
      else
        q[0] = p[0], q[1] = p[1], q[2] = p[2];
      // Source alpha is dropped, as the fourth byte is unused in a BI_RGB bitmap.
      q[3] = 0;
    }
  }
  return bitmap;
}

}  // namespace

extern "C" {

// A null global selects the growable vector, and freeOnRelease then has no effect.
HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL global, BOOL freeOnRelease, LPSTREAM* out) {
  if (!out) return E_INVALIDARG;
  *out = new MemoryStream(global, freeOnRelease != FALSE);
  return S_OK;
}

HRESULT WINAPI OleLoadPicture(LPSTREAM stream, LONG size, BOOL, REFIID riid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!stream) return E_POINTER;
  // IPicture derives from IUnknown, so the same pointer answers both interfaces.
  if (riid != IID_IPicture && riid != IID_IUnknown) return E_NOINTERFACE;
  int64_t fault = 0;
  if (layer::TakeFault("OleLoadPicture", &fault)) return static_cast<HRESULT>(fault);
  std::vector<BYTE> data;
  constexpr size_t kMaxPicture = 64u << 20;
  BYTE chunk[65536];
  ULONG got = 0;
  do {
    ULONG want = sizeof(chunk);
    // A positive size caps the total read: 100000 asks for 65536, then 34464, then stops. Zero or
    // less reads until the stream yields nothing.
    if (size > 0) want = static_cast<ULONG>(std::min<size_t>(want, static_cast<size_t>(size) - data.size()));
    if (want == 0) break;
    // A short read returns S_FALSE, which is not a failure, so its bytes are still appended.
    if (FAILED(stream->Read(chunk, want, &got))) return CTL_E_INVALIDPICTURE;
    data.insert(data.end(), chunk, chunk + got);
  } while (got > 0 && data.size() < kMaxPicture);
  layer::d3dx::Image image;
  std::string error;
  // DDS data is refused even when it decodes. If no error text was set, the debug message falls
  // back to a generic one.
  if (data.empty() || !layer::d3dx::DecodeImage(data.data(), data.size(), &image, &error) ||
      image.fileFormat == layer::d3dx::kFileDds) {
    OutputDebugStringA(
        ("OleLoadPicture: " + (error.empty() ? std::string("not a picture") : error) + "\n").c_str());
    return CTL_E_INVALIDPICTURE;
  }
  HBITMAP bitmap = ToBitmap(image);
  if (!bitmap) return CTL_E_INVALIDPICTURE;
  *out = static_cast<IPicture*>(
      new Picture(bitmap, static_cast<LONG>(image.width), static_cast<LONG>(image.height)));
  return S_OK;
}

}  // extern "C"
