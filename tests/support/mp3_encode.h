// MP3 files for tests, encoded by GStreamer's lamemp3enc when it is installed.
#pragma once

#include <gst/gst.h>

#include <string>

// Encodes a WAVE file into an MP3 file; false when no MP3 encoder is installed or encoding fails.
inline bool EncodeMp3(const std::string& wavePath, const std::string& mp3Path) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
  GstElementFactory* encoder = gst_element_factory_find("lamemp3enc");
  if (!encoder) return false;
  gst_object_unref(encoder);
  const std::string description = "filesrc location=\"" + wavePath +
                                  "\" ! wavparse ! audioconvert ! lamemp3enc target=bitrate bitrate=128 cbr=true ! "
                                  "xingmux ! filesink location=\"" +
                                  mp3Path + "\"";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (!pipeline) return false;
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (message) gst_message_unref(message);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return ok;
}
