// The renderer's resources: GL copies of surfaces and textures, clears, fills, copies and the
// front buffer.
#include "render/renderer.h"

#include <algorithm>
#include <cstring>

#include "d3d9/device.h"
#include "d3d9/formats.h"
#include "render/formats.h"
#include "render/gl.h"
#include "render/programs.h"

namespace layer {
namespace render {
namespace {

using d3d::Surface;
using d3d::TextureBase;

// Null for a surface that stands alone or whose container is no texture. Such a surface has its GL
// name in its own gpu() link; one inside a texture goes by the texture's link, so code that needs
// a name asks here first.
TextureBase* ContainerTexture(const Surface* s) {
  return s->container() ? dynamic_cast<TextureBase*>(s->container()) : nullptr;
}

// Face and level of a texture's surface.
void FaceLevel(TextureBase* t, const Surface* s, UINT* face, UINT* level) {
  // Searches each face and level for the surface itself. A surface that is not found yields face
  // 0, level 0, the same answer as the top surface, so callers pass only a texture's own surfaces.
  for (UINT f = 0; f < t->faces(); ++f)
    for (UINT l = 0; l < t->levels(); ++l)
      if (t->surface(f, l) == s) {
        *face = f;
        *level = l;
        return;
      }
  *face = *level = 0;
}

// The rectangle may reach past the edges: on a 640x480 surface, (-10, 0, 700, 480) still counts as
// whole. Callers use the answer to skip uploading content that is about to be overwritten.
bool Whole(const Surface* s, const RECT& r) {
  return r.left <= 0 && r.top <= 0 && r.right >= static_cast<LONG>(s->desc().Width) &&
         r.bottom >= static_cast<LONG>(s->desc().Height);
}

// Depth surfaces travel as packed 24-bit depth and 8-bit stencil.
uint32_t PackDepthStencil(float depth, float stencil) {
  const float d = std::clamp(depth, 0.f, 1.f);
  // Stencil comes as a whole count from 0 to 255, not as a fraction, so 128.0 gives 128.
  const uint32_t s = static_cast<uint32_t>(std::clamp(stencil, 0.f, 255.f) + 0.5f);
  return (static_cast<uint32_t>(d * 16777215.f + 0.5f) << 8) | s;
}

// Missing channels of the float formats read as one, as the device samples them.
void SetSwizzle(unsigned name, const GlFormat& f) {
  // Swizzles are state of the texture object, so setting them once, when its storage is made, is
  // enough.
  if (f.oneGreen) glTextureParameteri(name, GL_TEXTURE_SWIZZLE_G, GL_ONE);
  if (f.oneBlue) glTextureParameteri(name, GL_TEXTURE_SWIZZLE_B, GL_ONE);
}

}  // namespace

}  // namespace render

namespace d3d {

// Answers null when no GL context can be had. No GL object is made here; that waits for the first
// Enter.
std::unique_ptr<Drawing> CreateDrawing(Device* device) {
  std::unique_ptr<render::GlContext> context = render::GlContext::Create();
  if (!context) return nullptr;
  return std::make_unique<render::Renderer>(device, std::move(context));
}

}  // namespace d3d

namespace render {

// Makes no GL call, as the context need not be current yet. The device is a plain pointer that
// Leave follows, so it has to outlive the renderer's use.
Renderer::Renderer(d3d::Device* device, std::unique_ptr<GlContext> context)
    : m_device(device), m_context(std::move(context)) {}

// GL deletes names only in a current context, so when MakeCurrent fails none of these calls are
// made.
Renderer::~Renderer() {
  if (m_context->MakeCurrent()) {
    // Goes before the programs are reset, because it may still ask them to drop those of forgotten
    // shaders.
    DeleteForgotten();
    // Dropped by hand while the context is current; as a plain member it would go only after
    // Release.
    m_programs.reset();
    if (m_drawFbo) glDeleteFramebuffers(1, &m_drawFbo);
    if (m_readFbo) glDeleteFramebuffers(1, &m_readFbo);
    if (m_vao) glDeleteVertexArrays(1, &m_vao);
    if (m_streamBuffer) glDeleteBuffers(1, &m_streamBuffer);
    if (m_indexStream) glDeleteBuffers(1, &m_indexStream);
    // The first name stands for the whole array: when it is set, all kSamplerUnits names are
    // deleted together.
    if (m_samplers[0]) glDeleteSamplers(kSamplerUnits, m_samplers);
    m_context->Release();
  }
}

// Calls nest: only the outermost makes the context current, and inner ones repeat its result. The
// depth goes up even on failure, so each Enter needs its Leave whatever it answered.
bool Renderer::Enter() {
  if (m_depth++ > 0) return m_ready;
  m_ready = m_context->MakeCurrent();
  if (!m_ready) return false;
  // The draw framebuffer doubles as the mark that the one-time setup has been done.
  if (!m_drawFbo) {
    // Matches Direct3D's conventions: y runs down from the top, and clip depth goes from 0 to 1
    // rather than from -1 to 1. Row 0 of a GL texture is therefore the top row, and rectangles are
    // used below without flipping.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Rows are taken as they lie. With GL's default alignment of 4, a row of three 16-bit pixels,
    // 6 bytes, would be stepped over as 8.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // Lets the vertex shader set the size of points; otherwise GL would use its fixed point size.
    glEnable(GL_PROGRAM_POINT_SIZE);
    m_gl.Forget();  // a context set up afresh
    glCreateFramebuffers(1, &m_drawFbo);
    glCreateFramebuffers(1, &m_readFbo);
    glCreateVertexArrays(1, &m_vao);
    glCreateBuffers(1, &m_streamBuffer);
    glCreateBuffers(1, &m_indexStream);
    m_programs = std::make_unique<Programs>();
  }
  // The context is surely current here, so names queued since the last outermost Enter can now be
  // deleted.
  DeleteForgotten();
  return true;
}

// Within a scene the context stays current after the last Leave, which spares a switch for each
// call; SceneEnded then lets it go.
void Renderer::Leave() {
  if (--m_depth > 0) return;
  if (!m_device->inScene()) m_context->Release();
}

void Renderer::SceneEnded() {
  // At a depth above zero a caller is still using the context, and its own Leave releases it.
  if (m_depth == 0) m_context->Release();
}

// Only queues the name, so it may be called with no context current. `buffer` tells buffer names
// from texture names, which GL numbers separately.
void Renderer::Forget(unsigned name, bool buffer) { m_forgotten.emplace_back(name, buffer); }

// GL may hand a deleted name out again. Each deletion therefore also clears what is remembered
// under that name, or a new object could pass for the old one and its binding be skipped.
void Renderer::DeleteForgotten() {
  for (const auto& [name, buffer] : m_forgotten) {
    if (buffer) {
      glDeleteBuffers(1, &name);
      ForgetVertexBuffers();
    } else {
      glDeleteTextures(1, &name);
      m_gl.TextureDeleted(name);
      ForgetDrawTargets();
    }
  }
  m_forgotten.clear();
  // The programs do not exist before the first successful Enter, and the destructor can come here
  // without one.
  if (m_programs && !m_forgottenShaders.empty()) {
    m_programs->Forget(m_forgottenShaders);
    m_gl.ProgramsDeleted();
  }
  m_forgottenShaders.clear();
}

// ---- textures ----

unsigned Renderer::Texture(TextureBase* t) {
  // Brings the whole texture up to date and returns its GL name. Volumes branch off first because
  // their levels are not surfaces.
  if (d3d::VolumeTexture* v = d3d::AsVolumeTexture(t)) return Volume(v);
  const GlFormat f = FormatFor(t->format());
  // Zero means that the format has no GL counterpart; nothing has been created, and callers treat
  // the surface as unusable.
  if (!f.internal) return 0;
  d3d::GpuLink& link = t->gpu();
  const Surface* top = t->surface(0, 0);
  if (!link.name) {
    glCreateTextures(t->faces() == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, 1, &link.name);
    // This storage is immutable: size, level count and format are fixed for the life of the name.
    // For a cube, the one call makes all six faces.
    glTextureStorage2D(link.name, static_cast<GLsizei>(t->levels()), f.internal,
                       static_cast<GLsizei>(top->desc().Width), static_cast<GLsizei>(top->desc().Height));
    glTextureParameteri(link.name, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(t->levels()) - 1);
    SetSwizzle(link.name, f);
  }
  bool topUploaded = false;
  for (UINT face = 0; face < t->faces(); ++face)
    for (UINT level = 0; level < t->levels(); ++level) {
      Surface* s = t->surface(face, level);
      // Upload clears the flag, so a texture the CPU has not touched costs only this walk.
      if (s->gpu().cpuNewer) {
        Upload(s);
        topUploaded |= level == 0;
      }
    }
  // Generated levels follow the top one, as the platform makes them.
  if (topUploaded && (t->usage() & D3DUSAGE_AUTOGENMIPMAP) && t->levels() > 1 && !f.compressed) {
    glGenerateTextureMipmap(link.name);
    for (UINT face = 0; face < t->faces(); ++face)
      for (UINT level = 1; level < t->levels(); ++level) {
        // The CPU copies of these levels are now stale. The first flag has a later read fetch them
        // from GL; clearing the second keeps the next call from uploading old bytes over the
        // generated ones.
        t->surface(face, level)->gpu().gpuNewer = true;
        t->surface(face, level)->gpu().cpuNewer = false;
      }
  }
  return link.name;
}

unsigned Renderer::Volume(d3d::VolumeTexture* t) {
  GlFormat f = FormatFor(t->format());
  if (!f.internal) return 0;
  // The storage becomes four floats per texel, so a 4x4 block takes 256 bytes. Put sees a block
  // format whose GlFormat is not compressed and decodes it.
  if (f.compressed) f = GlFormat{GL_RGBA32F, GL_RGBA, GL_FLOAT, true};  // no compressed 3D S3TC in GL
  d3d::GpuLink& link = t->gpu();
  if (!link.name) {
    const D3DVOLUME_DESC& top = t->level(0)->desc();
    glCreateTextures(GL_TEXTURE_3D, 1, &link.name);
    glTextureStorage3D(link.name, static_cast<GLsizei>(t->levels()), f.internal, static_cast<GLsizei>(top.Width),
                       static_cast<GLsizei>(top.Height), static_cast<GLsizei>(top.Depth));
    glTextureParameteri(link.name, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(t->levels()) - 1);
    SetSwizzle(link.name, f);
  }
  for (UINT level = 0; level < t->levels(); ++level) {
    d3d::Volume* v = t->level(level);
    if (!v->gpu().cpuNewer) continue;
    v->gpu().cpuNewer = false;
    const D3DVOLUME_DESC& d = v->desc();
    // A volume has no faces, so z is 0 and the upload covers all slices of the level at once.
    Put(link.name, true, f, d.Format, static_cast<GLint>(level), 0, d.Width, d.Height, d.Depth, v->raw(),
        v->rowPitch());
  }
  return link.name;
}

// With `upload` false the caller promises to overwrite the surface whole, and its CPU content is
// dropped instead of sent. Passing false for a partial write would lose the rest of the surface.
unsigned Renderer::Texture(Surface* s, bool upload) {
  if (TextureBase* t = ContainerTexture(s)) {
    // The storage exists already, so the name is enough; other levels that are out of date keep
    // their flags until the texture is next brought up to date.
    if (!upload && s->gpu().cpuNewer && t->gpu().name) {
      s->gpu().cpuNewer = false;  // about to be overwritten whole
      return t->gpu().name;
    }
    // Cleared before the call, so that Texture makes the storage and uploads the other levels but
    // passes over this one.
    if (!upload) s->gpu().cpuNewer = false;
    return Texture(t);
  }
  const GlFormat f = FormatFor(s->desc().Format);
  if (!f.internal) return 0;
  d3d::GpuLink& link = s->gpu();
  if (!link.name) {
    glCreateTextures(GL_TEXTURE_2D, 1, &link.name);
    glTextureStorage2D(link.name, 1, f.internal, static_cast<GLsizei>(s->desc().Width),
                       static_cast<GLsizei>(s->desc().Height));
    glTextureParameteri(link.name, GL_TEXTURE_MAX_LEVEL, 0);
    SetSwizzle(link.name, f);
  }
  if (link.cpuNewer) {
    if (upload)
      Upload(s);
    else
      link.cpuNewer = false;
  }
  return link.name;
}

// The GL texture has to exist by now, as Texture sees to. The CPU bytes win: anything newer on the
// GPU side is given up.
void Renderer::Upload(Surface* s) {
  const D3DSURFACE_DESC& d = s->desc();
  UINT face = 0, level = 0;
  unsigned name = s->gpu().name;
  TextureBase* t = ContainerTexture(s);
  if (t) {
    FaceLevel(t, s, &face, &level);
    name = t->gpu().name;
  }
  s->gpu().cpuNewer = false;
  s->gpu().gpuNewer = false;
  if (!name) return;
  const GlFormat f = FormatFor(d.Format);
  // Compressed formats take the ordinary path even when untouched, since glClearTexSubImage does
  // not accept them.
  if (s->Untouched() && !f.compressed) {
    // All zero bytes: cleared in GL, without making the CPU memory (a zero pixel of a format GL
    // holds as floats is what the device reads zero bytes as).
    float zero[4] = {};
    const uint8_t zeroBytes[16] = {};
    if (f.converted && !f.depth) d3d::UnpackPixel(d.Format, zeroBytes, zero);
    // For a cube map the z offset selects the face. Null data clears to zero, which serves depth
    // and the formats stored as they are.
    glClearTexSubImage(name, static_cast<GLint>(level), 0, 0, static_cast<GLint>(face), static_cast<GLsizei>(d.Width),
                       static_cast<GLsizei>(d.Height), 1, f.converted && !f.depth ? GL_RGBA : f.format,
                       f.converted && !f.depth ? GL_FLOAT : f.type, f.converted && !f.depth ? zero : nullptr);
    return;
  }
  // Only cubes are layered here: they are addressed as 3D images with the face as z, while a plain
  // 2D texture needs the 2D call.
  Put(name, t && t->faces() == 6, f, d.Format, static_cast<GLint>(level), static_cast<GLint>(face), d.Width, d.Height,
      1, s->raw(), s->pitch());
}

// Sends `depth` slices starting at z, the face of a cube or the slice of a volume. Slices are
// expected to follow one another without a gap, since the rows of all of them are walked as one
// run.
void Renderer::Put(unsigned name, bool layered, const GlFormat& f, D3DFORMAT format, GLint level, GLint z, UINT width,
                   UINT height, UINT depth, const uint8_t* bits, UINT pitch) {
  const GLsizei w = static_cast<GLsizei>(width), h = static_cast<GLsizei>(height), n = static_cast<GLsizei>(depth);
  const size_t rows = static_cast<size_t>(h) * n;
  if (f.compressed) {
    // GL takes the blocks tightly packed, so the pitch has to be exactly one row of blocks, with
    // no padding.
    const GLsizei bytes = static_cast<GLsizei>(static_cast<size_t>(pitch) * d3d::RowCount(format, height) * depth);
    if (layered)
      glCompressedTextureSubImage3D(name, level, 0, 0, z, w, h, n, f.internal, bytes, bits);
    else
      glCompressedTextureSubImage2D(name, level, 0, 0, w, h, f.internal, bytes, bits);
    return;
  }
  std::vector<uint8_t> converted;
  const void* pixels = bits;
  GLint rowLength = 0;
  if (d3d::IsBlockFormat(format)) {
    // Blocks decoded to floats where GL takes no compressed form (volumes).
    converted.resize(rows * w * 16);
    float* out = reinterpret_cast<float*>(converted.data());
    const UINT blockRows = d3d::RowCount(format, height), blockBytes = d3d::GetFormatInfo(format)->blockBytes;
    float block[16][4];
    for (UINT slice = 0; slice < depth; ++slice)
      for (UINT by = 0; by < blockRows; ++by)
        for (UINT bx = 0; bx * 4 < width; ++bx) {
          // `pitch` is the length of a row of blocks, so a slice spans blockRows * pitch bytes.
          d3d::DecodeBlock(format, bits + (static_cast<size_t>(slice) * blockRows + by) * pitch + bx * blockBytes,
                           block);
          for (UINT i = 0; i < 16; ++i) {
            // Texel i lies in column i % 4, row i / 4 of its block. At width 6 there are two
            // blocks across; the second covers x 4 to 7, and the test below drops 6 and 7, which
            // would otherwise spill into the next row.
            const UINT x = bx * 4 + i % 4, y = by * 4 + i / 4;
            if (x < width && y < height)
              std::memcpy(out + ((static_cast<size_t>(slice) * height + y) * width + x) * 4, block[i], 16);
          }
        }
    pixels = converted.data();
  } else if (f.depth) {
    // Four bytes per texel: each pixel is unpacked to depth in px[0] and stencil in px[1], then
    // packed into one word. ReadBack takes the word apart the same way.
    converted.resize(rows * w * 4);
    const UINT bpp = d3d::BytesPerPixel(format);
    float px[4];
    for (size_t y = 0; y < rows; ++y)
      for (GLsizei x = 0; x < w; ++x) {
        d3d::UnpackPixel(format, bits + y * pitch + static_cast<size_t>(x) * bpp, px);
        const uint32_t v = PackDepthStencil(px[0], px[1]);
        std::memcpy(&converted[(y * w + x) * 4], &v, 4);
      }
    pixels = converted.data();
  } else if (f.converted) {
    // Sixteen bytes per texel, four floats. The source is stepped by its pitch, but the output
    // rows are tight.
    converted.resize(rows * w * 16);
    float* out = reinterpret_cast<float*>(converted.data());
    for (size_t y = 0; y < rows; ++y) d3d::UnpackRow(format, bits + y * pitch, width, out + y * w * 4);
    pixels = converted.data();
  } else {
    // GL counts row length in pixels, not bytes: a pitch of 512 at 4 bytes per pixel gives 128,
    // even if the image is only 100 wide. The pitch has to be a multiple of the pixel size.
    rowLength = static_cast<GLint>(pitch / d3d::BytesPerPixel(format));
  }
  // Zero, left by the converting branches, means that rows are exactly `width` pixels long.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  if (layered)
    glTextureSubImage3D(name, level, 0, 0, z, w, h, n, f.format, f.type, pixels);
  else
    glTextureSubImage2D(name, level, 0, 0, w, h, f.format, f.type, pixels);
  // Put back to zero because other uploads, such as the one in Present, set no row length and rely
  // on tight rows.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Refreshes the CPU copy from GL. The surface is const to the caller, yet its bytes and flags
// change, hence the cast.
void Renderer::ReadBack(const Surface* cs) {
  Surface* s = const_cast<Surface*>(cs);
  d3d::GpuLink& link = s->gpu();
  link.gpuNewer = false;
  const D3DSURFACE_DESC& d = s->desc();
  const GlFormat f = FormatFor(d.Format);
  UINT face = 0, level = 0;
  unsigned name = link.name;
  if (TextureBase* t = ContainerTexture(s)) {
    FaceLevel(t, s, &face, &level);
    name = t->gpu().name;
  }
  // With no GL texture, or a compressed one, the CPU bytes stay as they are.
  if (!name || f.compressed) return;
  const GLsizei w = static_cast<GLsizei>(d.Width), h = static_cast<GLsizei>(d.Height);
  uint8_t* bits = s->raw();
  if (!f.converted) {
    const UINT bpp = d3d::BytesPerPixel(d.Format);
    // Lets GL write each row straight at the surface's pitch; it is reset afterwards, as the
    // buffer read further down is tight.
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(s->pitch() / bpp));
    glGetTextureSubImage(name, static_cast<GLint>(level), 0, 0, static_cast<GLint>(face), w, h, 1, f.format,
                         f.type, static_cast<GLsizei>(static_cast<size_t>(s->pitch()) * h), bits);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // These formats have no alpha, but the GL copy may hold anything there. The unused fourth byte
    // of each pixel is set to 0xFF.
    if (d.Format == D3DFMT_X8R8G8B8 || d.Format == D3DFMT_X8B8G8R8)
      for (GLsizei y = 0; y < h; ++y) {
        uint8_t* row = bits + static_cast<size_t>(y) * s->pitch();
        for (GLsizei x = 0; x < w; ++x) row[x * 4 + 3] = 0xFF;
      }
    return;
  }
  // The texel sizes mirror those in Put: one packed word for depth, four floats for other
  // converted formats.
  const size_t texel = f.depth ? 4 : 16;
  std::vector<uint8_t> buffer(static_cast<size_t>(w) * h * texel);
  glGetTextureSubImage(name, static_cast<GLint>(level), 0, 0, static_cast<GLint>(face), w, h, 1, f.format, f.type,
                       static_cast<GLsizei>(buffer.size()), buffer.data());
  const UINT bpp = d3d::BytesPerPixel(d.Format);
  for (GLsizei y = 0; y < h; ++y) {
    uint8_t* row = bits + static_cast<size_t>(y) * s->pitch();
    if (!f.depth) {
      d3d::PackRow(d.Format, reinterpret_cast<const float*>(buffer.data()) + static_cast<size_t>(y) * w * 4,
                   static_cast<UINT>(w), row);
      continue;
    }
    for (GLsizei x = 0; x < w; ++x) {
      uint32_t v;
      std::memcpy(&v, &buffer[(static_cast<size_t>(y) * w + x) * 4], 4);
      // Undoes the packing: 0x80000080 gives depth 8388608 / 16777215, about 0.5, and stencil 128.
      const float px[4] = {static_cast<float>(v >> 8) / 16777215.f, static_cast<float>(v & 0xFF), 0.f, 1.f};
      d3d::PackPixel(d.Format, px, row + static_cast<size_t>(x) * bpp);
    }
  }
}

// ---- framebuffers ----

Renderer::Attached Renderer::AttachmentOf(Surface* s) {
  // Texture 0 means "nothing", and attaching it detaches what was there.
  if (!s) return {0, 0, -1};
  if (TextureBase* t = ContainerTexture(s)) {
    UINT face = 0, level = 0;
    FaceLevel(t, s, &face, &level);
    // Only a cube gets a layer. Attaching its level without one would bind all six faces as a
    // layered target. The name is read as it stands, so Texture has to run before this.
    return {t->gpu().name, static_cast<int>(level), t->faces() == 6 ? static_cast<int>(face) : -1};
  }
  return {s->gpu().name, 0, -1};
}

void Renderer::Attach(unsigned fbo, unsigned attachment, Surface* s) {
  // Works on any framebuffer and remembers nothing; the read framebuffer uses it, while the draw
  // framebuffer goes through AttachToDraw.
  const Attached a = AttachmentOf(s);
  if (a.layer >= 0)
    glNamedFramebufferTextureLayer(fbo, attachment, a.texture, a.level, a.layer);
  else
    glNamedFramebufferTexture(fbo, attachment, a.texture, a.level);
}

bool Renderer::AttachToDraw(int slot, const Attached& a) {
  // Skips the GL call when the slot already holds this image. This holds only as long as all
  // changes to the draw framebuffer's attachments pass through here.
  if (m_drawAttached[slot] == a) return false;
  // Slots 0 to 3 are colour targets, and slot 4 is depth with stencil.
  const GLenum attachment = slot < 4 ? GL_COLOR_ATTACHMENT0 + slot : GL_DEPTH_STENCIL_ATTACHMENT;
  if (a.layer >= 0)
    glNamedFramebufferTextureLayer(m_drawFbo, attachment, a.texture, a.level, a.layer);
  else
    glNamedFramebufferTexture(m_drawFbo, attachment, a.texture, a.level);
  m_drawAttached[slot] = a;
  // -1 means not known: BindTargets asks GL again only after a change.
  m_drawComplete = -1;
  return true;
}

bool Renderer::SetDrawBuffers(const unsigned (&buffers)[4]) {
  if (std::equal(buffers, buffers + 4, m_drawBuffers)) return false;
  glNamedFramebufferDrawBuffers(m_drawFbo, 4, buffers);
  std::copy(buffers, buffers + 4, m_drawBuffers);
  m_drawComplete = -1;
  return true;
}

void Renderer::ForgetDrawTargets() {
  // Without this, a new texture given the name of a deleted one would look attached already, and
  // AttachToDraw would skip it.
  for (Attached& a : m_drawAttached) a = Attached();
  m_drawComplete = -1;
}

bool Renderer::BindTargets(Surface* const* colours, int count, Surface* depth, bool keepContent) {
  unsigned buffers[4] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
  // All four slots are set, also those past `count`, so no target of an earlier draw stays
  // attached; GL draws only where all attachments overlap. A target that cannot be used leaves its
  // slot empty, and the others keep their numbers.
  for (int i = 0; i < 4; ++i) {
    Surface* s = i < count ? colours[i] : nullptr;
    if (s && (!FormatFor(s->desc().Format).renderable || !Texture(s, keepContent))) s = nullptr;
    AttachToDraw(i, AttachmentOf(s));
    if (s) buffers[i] = GL_COLOR_ATTACHMENT0 + i;
  }
  SetDrawBuffers(buffers);
  if (depth && !Texture(depth, keepContent)) depth = nullptr;
  AttachToDraw(4, AttachmentOf(depth));
  m_gl.BindDrawFramebuffer(m_drawFbo);
  // The check is costly, so its answer is kept until an attachment or the draw buffers change.
  if (m_drawComplete < 0)
    m_drawComplete = glCheckNamedFramebufferStatus(m_drawFbo, GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  return m_drawComplete == 1;
}

// After GL has written to a surface, a CPU read has to fetch it first, and the old CPU bytes must
// not be uploaded over it.
void Renderer::MarkDrawn(Surface* s) {
  if (!s) return;
  s->gpu().gpuNewer = true;
  s->gpu().cpuNewer = false;
}

// ---- clears and copies ----

void Renderer::Clear(const std::vector<RECT>& areas, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  const d3d::DeviceState& state = m_device->state();
  Surface* colours[4] = {};
  if (flags & D3DCLEAR_TARGET)
    for (int i = 0; i < 4; ++i) colours[i] = state.renderTargets[i];
  Surface* depth = (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) ? state.depthStencil : nullptr;
  // A surface cleared whole needs none of its old content.
  for (Surface* s : colours)
    if (s && std::any_of(areas.begin(), areas.end(), [&](const RECT& r) { return Whole(s, r); })) Texture(s, false);
  if (depth) {
    const d3d::FormatInfo* info = d3d::GetFormatInfo(depth->desc().Format);
    // Depth and stencil share one texture. Clearing only one of them has to keep the other, so the
    // old content is dropped only when both go or the format has no stencil.
    const bool both = (flags & D3DCLEAR_ZBUFFER) && ((flags & D3DCLEAR_STENCIL) || !info->hasStencil);
    if (both && std::any_of(areas.begin(), areas.end(), [&](const RECT& r) { return Whole(depth, r); }))
      Texture(depth, false);
  }
  // Content is kept here because the surfaces cleared whole have already lost their CPU flag
  // above; those cleared in part are uploaded first.
  BindTargets(colours, 4, depth, true);
  // GL clears obey the scissor and the write masks. The scissor limits each clear to its
  // rectangle, and the masks are opened so that the state of earlier draws does not hold anything
  // back.
  m_gl.Enable(GL_SCISSOR_TEST, true);
  m_gl.ColorMaskAll(true, true, true, true);
  m_gl.DepthMask(true);
  m_gl.StencilMask(0xFF);
  float rgba[4];
  d3d::ColorToFloats(color, rgba);
  for (const RECT& r : areas) {
    // An empty rectangle clears nothing, and a negative size would be an error to glScissor.
    if (r.left >= r.right || r.top >= r.bottom) continue;
    m_gl.Scissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
    for (int i = 0; i < 4; ++i) {
      Surface* s = colours[i];
      if (!s || !FormatFor(s->desc().Format).renderable) continue;
      float value[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
      // The GL copy can hold finer values than the Direct3D format. Packing and unpacking the
      // colour gives the value the format itself would store, so the clear agrees with pixels
      // converted from the CPU.
      if (FormatFor(s->desc().Format).converted || FormatFor(s->desc().Format).floats) {
        uint8_t packed[16];
        d3d::PackPixel(s->desc().Format, rgba, packed);
        d3d::UnpackPixel(s->desc().Format, packed, value);
      }
      // Index i names the draw buffer, which BindTargets set to colour attachment i.
      glClearNamedFramebufferfv(m_drawFbo, GL_COLOR, i, value);
    }
    if (depth) {
      const GLint s = static_cast<GLint>(stencil & 0xFF);
      // One call clears both; the separate calls below leave the other part untouched.
      if ((flags & D3DCLEAR_ZBUFFER) && (flags & D3DCLEAR_STENCIL))
        glClearNamedFramebufferfi(m_drawFbo, GL_DEPTH_STENCIL, 0, z, s);
      else if (flags & D3DCLEAR_ZBUFFER)
        glClearNamedFramebufferfv(m_drawFbo, GL_DEPTH, 0, &z);
      else
        glClearNamedFramebufferiv(m_drawFbo, GL_STENCIL, 0, &s);
    }
  }
  for (Surface* s : colours)
    if (s && FormatFor(s->desc().Format).renderable) MarkDrawn(s);
  MarkDrawn(depth);
}

// False means that nothing was drawn and the fill is left to the caller.
bool Renderer::Fill(Surface* s, const RECT& r, D3DCOLOR color) {
  const GlFormat f = FormatFor(s->desc().Format);
  if (!f.internal || !f.renderable || f.depth) return false;
  // A fill of only part of the surface needs the rest uploaded first.
  if (!Texture(s, !Whole(s, r))) return false;
  BindTargets(&s, 1, nullptr, true);
  float rgba[4];
  d3d::ColorToFloats(color, rgba);
  if (f.converted || f.floats) {
    uint8_t packed[16];
    d3d::PackPixel(s->desc().Format, rgba, packed);
    d3d::UnpackPixel(s->desc().Format, packed, rgba);
  }
  m_gl.Enable(GL_SCISSOR_TEST, true);
  m_gl.ColorMaskAll(true, true, true, true);
  m_gl.Scissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
  glClearNamedFramebufferfv(m_drawFbo, GL_COLOR, 0, rgba);
  MarkDrawn(s);
  return true;
}

bool Renderer::Blit(Surface* src, const RECT& sr, Surface* dst, const RECT& dr, bool linear) {
  const GlFormat sf = FormatFor(src->desc().Format), df = FormatFor(dst->desc().Format);
  // Colour and depth cannot be copied into each other, and both sides have to be attachable to a
  // framebuffer.
  if (!sf.internal || !df.internal || !sf.renderable || !df.renderable || sf.depth != df.depth) return false;
  if (!Texture(src) || !Texture(dst, !Whole(dst, dr))) return false;
  const GLenum attachment = sf.depth ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
  Attach(m_readFbo, attachment, src);
  // A depth copy attaches no colour image, so there is none to read from.
  glNamedFramebufferReadBuffer(m_readFbo, sf.depth ? GL_NONE : GL_COLOR_ATTACHMENT0);
  if (sf.depth) {
    BindTargets(nullptr, 0, dst, true);
  } else {
    BindTargets(&dst, 1, nullptr, true);
  }
  m_gl.ColorMaskAll(true, true, true, true);
  m_gl.DepthMask(true);
  m_gl.StencilMask(0xFF);
  // A blit obeys the scissor, and one left over from a clear or draw would cut the copy short.
  m_gl.Enable(GL_SCISSOR_TEST, false);
  // GL allows only nearest filtering when depth or stencil is copied, so `linear` is ignored
  // there.
  glBlitNamedFramebuffer(m_readFbo, m_drawFbo, sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right,
                         dr.bottom,
                         sf.depth ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT,
                         linear && !sf.depth ? GL_LINEAR : GL_NEAREST);
  // Taken off again, so that a colour source does not linger beside the depth source of a later
  // copy.
  Attach(m_readFbo, attachment, nullptr);
  MarkDrawn(dst);
  return true;
}

// ---- the front buffer ----

bool Renderer::Present(d3d::SwapChain* chain) {
  // Copies the back buffer into a GL texture that stands for the screen. False when GL holds no
  // newer back buffer content or cannot attach its format, so there is nothing to copy here.
  Surface* back = chain->backBuffer(0);
  if (!back->gpu().gpuNewer || !FormatFor(back->desc().Format).renderable) return false;
  d3d::GpuLink& front = chain->frontGpu();
  const D3DDISPLAYMODE& mode = chain->mode();
  if (!front.name) {
    glCreateTextures(GL_TEXTURE_2D, 1, &front.name);
    glTextureStorage2D(front.name, 1, GL_RGBA8, static_cast<GLsizei>(mode.Width),
                       static_cast<GLsizei>(mode.Height));
    // New storage has no defined content, so the CPU's front pixels are uploaded first; the blit
    // may cover only part of them.
    front.cpuNewer = true;
  }
  if (front.cpuNewer) {
    if (front.gpuNewer) ReadFront(chain);
    glTextureSubImage2D(front.name, 0, 0, 0, static_cast<GLsizei>(mode.Width), static_cast<GLsizei>(mode.Height),
                        GL_BGRA, GL_UNSIGNED_BYTE, chain->front().data());
    front.cpuNewer = false;
  }
  Texture(back);
  // The copy is not scaled: an 800x600 back buffer in a 640x480 mode shows its upper left 640x480
  // pixels.
  const GLint w = static_cast<GLint>(std::min(back->desc().Width, mode.Width));
  const GLint h = static_cast<GLint>(std::min(back->desc().Height, mode.Height));
  Attach(m_readFbo, GL_COLOR_ATTACHMENT0, back);
  glNamedFramebufferReadBuffer(m_readFbo, GL_COLOR_ATTACHMENT0);
  // The front is no Surface, so its name is attached directly, but still through the cache, which
  // then knows what the next BindTargets has to replace. The other slots are emptied.
  AttachToDraw(0, {front.name, 0, -1});
  for (int i = 1; i < 5; ++i) AttachToDraw(i, {0, 0, -1});
  SetDrawBuffers({GL_COLOR_ATTACHMENT0, GL_NONE, GL_NONE, GL_NONE});
  m_gl.ColorMaskAll(true, true, true, true);
  m_gl.Enable(GL_SCISSOR_TEST, false);
  glBlitNamedFramebuffer(m_readFbo, m_drawFbo, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  Attach(m_readFbo, GL_COLOR_ATTACHMENT0, nullptr);
  // From here the CPU's front pixels are stale until ReadFront fetches them.
  front.gpuNewer = true;
  return true;
}

void Renderer::ReadFront(d3d::SwapChain* chain) {
  d3d::GpuLink& front = chain->frontGpu();
  front.gpuNewer = false;
  if (!front.name) return;
  std::vector<uint32_t>& pixels = chain->front();
  // The vector has to have the size of the whole front texture already, as it is not resized here.
  // Each pixel arrives as blue, green, red, alpha bytes, which is 0xAARRGGBB in a little-endian
  // word.
  glGetTextureImage(front.name, 0, GL_BGRA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(pixels.size() * 4),
                    pixels.data());
  for (uint32_t& p : pixels) p |= 0xFF000000u;  // the screen has no alpha
}

}  // namespace render
}  // namespace layer
