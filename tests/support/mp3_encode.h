// Music files for tests, encoded from a WAVE file by GStreamer's encoders and muxers (MP3 through
// lamemp3enc of Debian's gstreamer1.0-plugins-good; AAC, WMA and the others as scripts/install-deps.sh
// installs them). Where an encoder is not installed its tests skip, or fail with
// VELLIN_REQUIRE_MP3=1 (scripts/test.sh sets it), so a machine that lost one cannot pass the test
// command.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace test_mp3 {

constexpr char kMissing[] = "no MP3 encoder (GStreamer's lamemp3enc) is installed";

inline bool Required() {
  const char* value = std::getenv("VELLIN_REQUIRE_MP3");
  return value && *value && std::strcmp(value, "0") != 0;
}

// The first of the GStreamer elements that is not installed; empty when all are.
inline std::string MissingElement(std::initializer_list<const char*> names) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return "GStreamer";
  for (const char* name : names) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return name;
    gst_object_unref(factory);
  }
  return std::string();
}

inline bool EncoderInstalled() { return MissingElement({"lamemp3enc"}).empty(); }

}  // namespace test_mp3

// Whether MP3 cases can run here; a missing encoder fails the test under VELLIN_REQUIRE_MP3.
inline bool Mp3EncoderReady() {
  if (test_mp3::EncoderInstalled()) return true;
  if (test_mp3::Required()) ADD_FAILURE() << test_mp3::kMissing << ", and VELLIN_REQUIRE_MP3 is set";
  return false;
}

// Ends the test (from its body) without an MP3 encoder: skipped, or failed under VELLIN_REQUIRE_MP3.
#define SKIP_UNLESS_MP3_ENCODER()                                                                          \
  do {                                                                                                     \
    if (::test_mp3::EncoderInstalled()) break;                                                             \
    if (::test_mp3::Required()) GTEST_FAIL() << ::test_mp3::kMissing << ", and VELLIN_REQUIRE_MP3 is set"; \
    GTEST_SKIP() << ::test_mp3::kMissing;                                                                  \
  } while (0)

// Runs a GStreamer pipeline that writes a file (gst-launch syntax) to its end; whether it got there.
inline bool RunGstPipelineToItsEnd(const std::string& description) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (!pipeline) return false;
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (message) gst_message_unref(message);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return ok;
}

// Encodes a WAVE file through `chain`, GStreamer elements in gst-launch's words ("flacenc",
// "avenc_aac ! mp4mux"), into a file; false when an element is missing or encoding fails.
inline bool EncodeWave(const std::string& wavePath, const std::string& outPath, const std::string& chain) {
  return RunGstPipelineToItsEnd("filesrc location=\"" + wavePath + "\" ! wavparse ! audioconvert ! " + chain +
                                " ! filesink location=\"" + outPath + "\"");
}

// Encodes a WAVE file into an MP3 file at a constant 128 kbit/s with a Xing/Info header; false when
// no MP3 encoder is installed or encoding fails.
inline bool EncodeMp3(const std::string& wavePath, const std::string& mp3Path) {
  if (!test_mp3::EncoderInstalled()) return false;
  return EncodeWave(wavePath, mp3Path, "lamemp3enc target=bitrate bitrate=128 cbr=true ! xingmux");
}
