// The descriptor source element: the pipeline's reads of the filter graph's own open file. The file
// is closed once the pipeline stopped (pipeline.h's Source), never by the element.
#include "dshow/file_source.h"

#include <gst/base/gstbasesrc.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "layer/file_reads.h"

namespace layer::dshow {
namespace {

// GObject allocates this struct and hands it around as a plain pointer, so parent has to stay the
// first member for the casts to hold. No C++ constructor or destructor runs on it: FdSrcInit sets
// the fields and FdSrcFinalize frees path, so a member such as std::string would not work here.
struct FdSrc {
  GstBaseSrc parent;
  int fd;            // not its own
  char* path;        // for the notes; set as the pipeline sets its source up
  FileWaits* waits;  // likewise
};
struct FdSrcClass {
  GstBaseSrcClass parent;
};
const char kFdScheme[] = "layerfd";
gpointer g_fdSrcParent = nullptr;

FdSrc* AsFdSrc(gpointer object) { return static_cast<FdSrc*>(object); }

// Frees only the copied path; the descriptor and the wait counters belong to others. The parent's
// finalize comes last because it releases the instance itself.
void FdSrcFinalize(GObject* object) {
  g_free(AsFdSrc(object)->path);
  G_OBJECT_CLASS(g_fdSrcParent)->finalize(object);
}

// Started and stopped more than once (a query of how it can be read starts it for a moment).
gboolean FdSrcStop(GstBaseSrc*) { return TRUE; }

// Refuses to start until FdSrcSetUri has supplied a descriptor.
gboolean FdSrcStart(GstBaseSrc* base) { return AsFdSrc(base)->fd >= 0; }

gboolean FdSrcSize(GstBaseSrc* base, guint64* size) {
  FdSrc* self = AsFdSrc(base);
  struct stat st {};
  layer::FileRequest request(self->path, layer::FileCall::kRead);
  if (self->fd < 0 || fstat(self->fd, &st) != 0) return FALSE;
  *size = static_cast<guint64>(st.st_size);
  return TRUE;
}

// Each fill carries its own offset, so a seek has no read position to move.
gboolean FdSrcSeekable(GstBaseSrc*) { return TRUE; }

// Gathers up to length bytes from offset, looping over short reads: for 4096 bytes, a pread of
// 1000 is followed by one for 3096 at offset + 1000. Bytes gathered before an error or the end of
// the file are still delivered; only an empty result becomes an error or EOS.
GstFlowReturn FdSrcFill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  FdSrc* self = AsFdSrc(base);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  size_t done = 0;
  bool failed = false;
  const int64_t since = SteadyNs();
  // Published before the first pread, so that another thread calling WaitedNs counts a read still
  // in progress.
  if (self->waits) self->waits->sinceNs = since;
  {
    layer::FileRequest request(self->path, layer::FileCall::kRead);
    while (done < length) {
      // pread leaves the descriptor's shared file position alone, so other users of the same open
      // file are not disturbed.
      const ssize_t n = pread(self->fd, map.data + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      failed = n < 0;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  if (self->waits) {
    self->waits->waitedNs += SteadyNs() - since;
    self->waits->sinceNs = 0;
  }
  gst_buffer_unmap(buffer, &map);
  if (done == 0 && failed) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, (nullptr), ("the file could not be read"));
    return GST_FLOW_ERROR;
  }
  if (done == 0) return GST_FLOW_EOS;
  // Trims the buffer to what was read, so stale bytes never go downstream: 1000 bytes read at
  // offset 8192 give a size of 1000 and an end offset of 9192.
  gst_buffer_resize(buffer, 0, static_cast<gssize>(done));
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + done;
  return GST_FLOW_OK;
}

void FdSrcClassInit(gpointer klass, gpointer) {
  g_fdSrcParent = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = &FdSrcFinalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
  gst_element_class_add_static_pad_template(element, &src);
  gst_element_class_set_static_metadata(element, "Open file source", "Source/File",
                                        "Reads a file the filter graph opened", "Vellin Garden");
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  base->start = &FdSrcStart;
  base->stop = &FdSrcStop;
  base->get_size = &FdSrcSize;
  base->is_seekable = &FdSrcSeekable;
  base->fill = &FdSrcFill;
}

void FdSrcInit(GTypeInstance* instance, gpointer) {
  FdSrc* self = AsFdSrc(instance);
  // Instance memory starts zeroed, and 0 is a valid descriptor, so "none yet" needs -1.
  self->fd = -1;
  self->path = nullptr;
  self->waits = nullptr;
  // Makes the base class count in bytes, which is what FdSrcFill takes as its offset.
  gst_base_src_set_format(GST_BASE_SRC(instance), GST_FORMAT_BYTES);
}

GstURIType FdSrcUriType(GType) { return GST_URI_SRC; }

const gchar* const* FdSrcProtocols(GType) {
  static const gchar* const protocols[] = {kFdScheme, nullptr};
  return protocols;
}

gchar* FdSrcUri(GstURIHandler* handler) {
  return g_strdup_printf("%s://%d", kFdScheme, AsFdSrc(handler)->fd);
}

gboolean FdSrcSetUri(GstURIHandler* handler, const gchar* uri, GError** error) {
  const std::string prefix = std::string(kFdScheme) + "://";
  char* end = nullptr;
  const long fd = uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0
                      ? std::strtol(uri + prefix.size(), &end, 10)
                      : -1;
  if (fd < 0 || !end || *end || AsFdSrc(handler)->fd >= 0) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "not an open file: %s", uri ? uri : "");
    return FALSE;
  }
  AsFdSrc(handler)->fd = static_cast<int>(fd);
  return TRUE;
}

void FdSrcUriInit(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = &FdSrcUriType;
  handler->get_protocols = &FdSrcProtocols;
  handler->get_uri = &FdSrcUri;
  handler->set_uri = &FdSrcSetUri;
}

GType g_fdSrcType = 0;

}  // namespace

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool RegisterFileSource() {
  const GTypeInfo info = {sizeof(FdSrcClass), nullptr, nullptr, &FdSrcClassInit, nullptr, nullptr,
                          sizeof(FdSrc),      0,       &FdSrcInit, nullptr};
  g_fdSrcType = g_type_register_static(GST_TYPE_BASE_SRC, "VellinOpenFileSrc", &info, GTypeFlags(0));
  const GInterfaceInfo uri = {&FdSrcUriInit, nullptr, nullptr};
  g_type_add_interface_static(g_fdSrcType, GST_TYPE_URI_HANDLER, &uri);
  // The rank lets automatic source selection, as in uridecodebin, pick this element for its
  // scheme.
  return gst_element_register(nullptr, "vellinopenfilesrc", GST_RANK_PRIMARY, g_fdSrcType);
}

std::string FileSourceUri(int fd) { return std::string(kFdScheme) + "://" + std::to_string(fd); }

// Ignores elements of other types. FdSrcFill reads these fields without a lock, so call this
// before reading starts; a repeated call replaces the earlier path copy.
void SetFileSourceNotes(GstElement* element, const std::string& path, FileWaits* waits) {
  if (!G_TYPE_CHECK_INSTANCE_TYPE(element, g_fdSrcType)) return;
  FdSrc* self = AsFdSrc(element);
  g_free(self->path);
  self->path = g_strdup(path.c_str());
  self->waits = waits;
}

void CloseNoted(int fd, const char* path) {
  // Stays in scope across close, which may itself block on a file that does not answer.
  layer::FileRequest request(path, layer::FileCall::kClose);
  close(fd);
}

}  // namespace layer::dshow
