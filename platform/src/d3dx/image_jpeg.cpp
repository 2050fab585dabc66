// JPEG through libjpeg-turbo: colour images as X8R8G8B8, greyscale as L8. Damaged data that the
// library only warns about (a premature end, corrupt entropy data) is refused too.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "d3dx/image.h"

namespace layer {
namespace d3dx {
namespace {

// pub must stay the first member: the callbacks get a pointer to it and cast that back to the
// whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool warned;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return, so this saves the text and jumps to the setjmp
// branch of the running decode or encode.
void OnError(j_common_ptr cinfo) {
  ErrorManager* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Negative levels are warnings, after which the library carries on with made-up data. The flag
// lets DecodeJpeg refuse the result; trace messages are dropped.
void OnMessage(j_common_ptr cinfo, int level) {
  ErrorManager* e = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level < 0 && !e->warned) {  // a warning: keep the first one
    e->warned = true;
    (*cinfo->err->format_message)(cinfo, e->message);
  }
}

void InstallErrorManager(ErrorManager* e) {
  // Fills in all the default handlers, format_message among them, so the two replacements have to
  // come after it.
  jpeg_std_error(&e->pub);
  e->pub.error_exit = OnError;
  e->pub.emit_message = OnMessage;
  e->warned = false;
  e->message[0] = 0;
}

}  // namespace

bool DecodeJpeg(const BYTE* p, size_t size, Image* image, std::string* error, bool headerOnly) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  InstallErrorManager(&err);
  cinfo.err = &err.pub;
  Image img;
  img.fileFormat = kFileJpg;
  // Set before the first library call that can fail, since OnError jumps here. It returns 0 at
  // first and 1 after an error.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (error) *error = std::string("JPEG: ") + err.message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, p, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // A flat picture compresses to a few bits per 8x8 block.
  if (!CheckDimensions(cinfo.image_width, cinfo.image_height, size, 1024, error)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  bool grey = cinfo.num_components == 1;
  if (headerOnly) {
    jpeg_destroy_decompress(&cinfo);
    // Without decoding, a file cut short shows by its missing end marker.
    static const BYTE kEnd[2] = {0xFF, 0xD9};
    // Looks for the last end marker, so extra bytes after it do no harm. The search starts past
    // the two bytes of the start marker.
    if (std::find_end(p + 2, p + size, kEnd, kEnd + 2) == p + size)
      return Fail(error, "JPEG: the file is truncated");
    img.width = cinfo.image_width;
    img.height = cinfo.image_height;
    img.format = grey ? D3DFMT_L8 : D3DFMT_X8R8G8B8;
    *image = std::move(img);
    return true;
  }
  // The X8R8G8B8 byte order in memory is B, G, R, X. The choice must be made after the header is
  // read, which sets a default, and before decompression starts.
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
  jpeg_start_decompress(&cinfo);
  // The output size is filled in by jpeg_start_decompress, so it is read only now.
  img.width = cinfo.output_width;
  img.height = cinfo.output_height;
  img.format = grey ? D3DFMT_L8 : D3DFMT_X8R8G8B8;
  img.Allocate();
  UINT pitch = img.Pitch(0);
  // The library advances output_scanline itself as it delivers rows.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img.bytes.data() + static_cast<size_t>(cinfo.output_scanline) * pitch;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // Checked only after the finish call, because warnings can come up at any point until then.
  if (err.warned) {
    if (error) *error = std::string("JPEG: ") + err.message;
    return false;
  }
  if (!grey)  // the library leaves the fourth byte undefined
    for (size_t i = 3; i < img.bytes.size(); i += 4) img.bytes[i] = 0xFF;
  *image = std::move(img);
  return true;
}

bool EncodeJpeg(const Image& image, int quality, std::vector<BYTE>* out, std::string* error) {
  if (image.format != D3DFMT_A8R8G8B8 && image.format != D3DFMT_X8R8G8B8)
    return Fail(error, "JPEG: the format cannot be written");
  jpeg_compress_struct cinfo;
  ErrorManager err;
  InstallErrorManager(&err);
  cinfo.err = &err.pub;
  // With a null buffer and a size of 0 the library allocates the memory itself, and the caller
  // must release it with free.
  unsigned char* buffer = nullptr;
  unsigned long bytes = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    if (error) *error = std::string("JPEG: ") + err.message;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &bytes);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 4;
  // The fourth byte is skipped, so the alpha of A8R8G8B8 is lost.
  cinfo.in_color_space = JCS_EXT_BGRX;
  // Defaults depend on in_color_space, so that is set first; the quality comes afterwards, because
  // the defaults would overwrite it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  UINT pitch = image.Pitch(0);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The library's row type is not const, but compression only reads the pixels.
    JSAMPROW row = const_cast<BYTE*>(image.Level(0, 0)) + static_cast<size_t>(cinfo.next_scanline) * pitch;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // buffer and bytes are final only after jpeg_finish_compress, as the library may move the buffer
  // while it grows.
  out->assign(buffer, buffer + bytes);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return true;
}

}  // namespace d3dx
}  // namespace layer
