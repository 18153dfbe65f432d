// test_xmdec.cpp — the xmdec element on GStreamer's test harness
// (GstHarness), linked into this program and registered statically, so that
// the sanitizer build runs it too: what it hands out against the library's
// own offline render of the same bytes (S16LE: xm_render, the stream
// `xmplay -o -` writes; F32LE: xm_render_float) at the rates and formats
// downstream asks for, its duration, exact time seeks, the loop count, and
// malformed files (cut at every boundary of their parts, header bytes
// flipped, the fuzz seeds and the kept regression inputs): each one either
// refused with an error message that names the loader's reason, or played
// as the library plays it.
#include <gtest/gtest.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/fuzz/xm_file_layout.h"
#include "tools/gstreamer/xmdec.h"
#include "xm_test_support.h"

namespace {

void init_gstreamer() {
  static const bool registered = [] {
    gst_init(nullptr, nullptr);
    return xm_gst_register_xmdec(nullptr) != FALSE;
  }();
  ASSERT_TRUE(registered);
}

// What one run of the element gave.
struct Output {
  std::vector<uint8_t> pcm;  // the output bytes, after the seek when one was asked for
  std::string error;         // the error message's text ("" when none)
  std::string debug;         // and its debug detail
  bool eos = false;
  int64_t duration = -1;                         // the duration query's answer in ns (-1: none)
  GstClockTime first_pts = GST_CLOCK_TIME_NONE;  // of the first buffer handed out (after the seek)
  std::string title, encoder, comment;           // from the tag events
};

std::string tag_string(const GstTagList* tags, const char* tag) {
  gchar* value = nullptr;
  if (!gst_tag_list_get_string(tags, tag, &value)) return "";
  std::string out = value;
  g_free(value);
  return out;
}

struct Request {
  const char* caps = "audio/x-raw, format=S16LE, rate=44100, channels=2, layout=interleaved";
  size_t max_bytes = SIZE_MAX;              // stop after this much output
  GstClockTime seek = GST_CLOCK_TIME_NONE;  // a flushing time seek after the first buffer
  int num_loops = 0;
  int stereo_separation = -1;  // the properties set before the file comes (-1, NAN: left at their defaults)
  float gain = NAN;
  int interpolation = -1;
};

std::string message_text(GstMessage* message, std::string* debug) {
  GError* error = nullptr;
  gchar* detail = nullptr;
  gst_message_parse_error(message, &error, &detail);
  std::string text = error ? error->message : "";
  if (debug) *debug = detail ? detail : "";
  g_clear_error(&error);
  g_free(detail);
  return text;
}

// The base class loads once it has as many bytes as upstream's duration in
// bytes says the file holds: the harness's source pad answers that query
// with the size of the file pushed, every other query as the harness does.
GstPadQueryFunction harness_query = nullptr;

gboolean query_with_size(GstPad* pad, GstObject* parent, GstQuery* query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_DURATION) {
    GstFormat format;
    gst_query_parse_duration(query, &format, nullptr);
    if (format == GST_FORMAT_BYTES) {
      gst_query_set_duration(query, GST_FORMAT_BYTES,
                             GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(pad), "xm-file-size")));
      return TRUE;
    }
  }
  return harness_query(pad, parent, query);
}

// What the element's source pad hands out, taken by a pad probe on the
// streaming thread.
struct Collector {
  std::mutex lock;
  bool taking = true;  // false until a seek's flush has passed
  bool eos = false;    // an end of stream taken
  std::vector<uint8_t> pcm;
  GstClockTime first_pts = GST_CLOCK_TIME_NONE;
  size_t bytes() {
    std::lock_guard<std::mutex> hold(lock);
    return pcm.size();
  }
  bool ended() {
    std::lock_guard<std::mutex> hold(lock);
    return eos;
  }
};

GstPadProbeReturn collect(GstPad*, GstPadProbeInfo* info, gpointer data) {
  Collector* c = static_cast<Collector*>(data);
  std::lock_guard<std::mutex> hold(c->lock);
  if (GST_PAD_PROBE_INFO_TYPE(info) & (GST_PAD_PROBE_TYPE_EVENT_FLUSH | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM)) {
    const GstEventType type = GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info));
    if (type == GST_EVENT_FLUSH_STOP) c->taking = true;
    if (type == GST_EVENT_EOS && c->taking) c->eos = true;
  } else if (c->taking) {
    GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!GST_CLOCK_TIME_IS_VALID(c->first_pts)) c->first_pts = GST_BUFFER_PTS(b);
    GstMapInfo map;
    if (gst_buffer_map(b, &map, GST_MAP_READ)) {
      c->pcm.insert(c->pcm.end(), map.data, map.data + map.size);
      gst_buffer_unmap(b, &map);
    }
  }
  return GST_PAD_PROBE_OK;
}

// Feeds `file` to a fresh element as one buffer and an end of stream, then
// takes its output until its end of stream, an error, or `max_bytes`.
Output decode(const std::vector<uint8_t>& file, const Request& request = {}) {
  Output run;
  GstHarness* h = gst_harness_new(XM_GST_ELEMENT_NAME);
  GstBus* bus = gst_bus_new();
  gst_element_set_bus(h->element, bus);
  g_object_set(h->element, "num-loops", request.num_loops, nullptr);
  if (request.stereo_separation >= 0) g_object_set(h->element, "stereo-separation", request.stereo_separation, nullptr);
  if (!std::isnan(request.gain)) g_object_set(h->element, "gain", request.gain, nullptr);
  if (request.interpolation >= 0) g_object_set(h->element, "interpolation", request.interpolation, nullptr);
  gst_harness_set_src_caps_str(h, "audio/x-mod, type=(string)xm");
  gst_harness_set_sink_caps_str(h, request.caps);
  // A bounded run blocks the element's pushes until each buffer is taken,
  // so that an endless song does not pile up. (Not with a seek: the
  // harness's blocked push would hold the base class's stream lock that
  // the seek waits for, where a real sink lets go on the seek's flush.)
  if (request.max_bytes != SIZE_MAX) gst_harness_set_blocking_push_mode(h);
  harness_query = GST_PAD_QUERYFUNC(h->srcpad);
  g_object_set_data(G_OBJECT(h->srcpad), "xm-file-size", GSIZE_TO_POINTER(file.size()));
  gst_pad_set_query_function(h->srcpad, query_with_size);
  const bool seek = GST_CLOCK_TIME_IS_VALID(request.seek);
  bool seek_pending = seek;
  // The output is taken on the element's source pad (from before the input
  // arrives), in stream order with its events: with a seek, only what
  // follows the seek's flush.
  Collector collector;
  collector.taking = !seek;
  GstPad* src = gst_element_get_static_pad(h->element, "src");
  const gulong probe = gst_pad_add_probe(
      src,
      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
      collect, &collector, nullptr);
  GstBuffer* in = gst_buffer_new_allocate(nullptr, file.size(), nullptr);
  if (!file.empty()) gst_buffer_fill(in, 0, file.data(), file.size());
  // The base class loads on the buffer that completes the file; a file that
  // does not load makes the push fail (and the error message says why).
  if (gst_harness_push(h, in) == GST_FLOW_OK) gst_harness_push_event(h, gst_event_new_eos());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (collector.bytes() < request.max_bytes) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no end of stream or error within 60 s";
      break;
    }
    if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
      run.error = message_text(m, &run.debug);
      gst_message_unref(m);
      break;
    }
    while (GstEvent* e = gst_harness_try_pull_event(h)) {
      if (GST_EVENT_TYPE(e) == GST_EVENT_TAG) {
        GstTagList* tags = nullptr;
        gst_event_parse_tag(e, &tags);
        if (run.title.empty()) run.title = tag_string(tags, GST_TAG_TITLE);
        if (run.encoder.empty()) run.encoder = tag_string(tags, GST_TAG_ENCODER);
        if (run.comment.empty()) run.comment = tag_string(tags, GST_TAG_EXTENDED_COMMENT);
      }
      gst_event_unref(e);
    }
    GstBuffer* b = gst_harness_try_pull(h);
    if (!b) {
      if (collector.ended()) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    gst_buffer_unref(b);
    if (run.duration < 0) {
      gint64 duration = -1;
      if (gst_element_query_duration(h->element, GST_FORMAT_TIME, &duration)) run.duration = duration;
    }
    if (seek_pending) {
      seek_pending = false;
      EXPECT_TRUE(gst_harness_push_upstream_event(
          h, gst_event_new_seek(1.0, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                GST_SEEK_TYPE_SET, request.seek, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE)));
    }
  }
  if (run.error.empty()) {
    if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
      run.error = message_text(m, &run.debug);
      gst_message_unref(m);
    }
  }
  gst_harness_teardown(h);
  gst_pad_remove_probe(src, probe);
  gst_object_unref(src);
  run.pcm = std::move(collector.pcm);
  run.eos = collector.eos;
  run.first_pts = collector.first_pts;
  if (run.pcm.size() > request.max_bytes) run.pcm.resize(request.max_bytes);
  gst_bus_set_flushing(bus, TRUE);
  gst_object_unref(bus);
  return run;
}

// The library's offline render of `file` at `rate`: `frames` frames from
// song frame `from`, as bytes (16-bit or float values, little-endian).
// With `separation`, `gain_db` and `interpolation` set through the
// library's setters first (the interpolation only where the build has it:
// elsewhere the module stays linear, as the element leaves it).
std::vector<uint8_t> render(const std::vector<uint8_t>& file, int32_t rate, int64_t from, int64_t frames, bool f32,
                            int32_t separation = 100, float gain_db = 0.0f,
                            int32_t interpolation = XM_INTERPOLATION_LINEAR) {
  std::vector<uint8_t> out;
  XmModule* m = xm_load_memory(file.data(), file.size(), nullptr);
  if (!m) return out;
#if XM_INTERPOLATIONS
  EXPECT_EQ(xm_set_interpolation(m, interpolation), 1);
#else
  (void)interpolation;
#endif
  EXPECT_EQ(xm_set_stereo_separation(m, separation), 1);
  EXPECT_EQ(xm_set_gain_db(m, gain_db), 1);
  EXPECT_EQ(xm_render_begin(m, rate), 1);
  if (from > 0) {
    EXPECT_EQ(xm_seek_frame(m, from), 1);
  }
  out.resize(static_cast<size_t>(frames) * (f32 ? 8 : 4));
  const int32_t n = static_cast<int32_t>(frames);
  if (f32) {
    EXPECT_EQ(xm_render_float(m, reinterpret_cast<float*>(out.data()), n), n);
  } else {
    EXPECT_EQ(xm_render(m, reinterpret_cast<int16_t*>(out.data()), n), n);
  }
  xm_free(m);
  return out;
}

int64_t song_frames(const std::vector<uint8_t>& file, int32_t rate) {
  XmModule* m = xm_load_memory(file.data(), file.size(), nullptr);
  const int64_t frames = xm_song_frames(m, rate);
  xm_free(m);
  return frames;
}

// A short song (1.6 s: 32 rows at speed 3, BPM 150) with a loop back: two
// channels, a looped sample, a volume slide and a portamento, and a jump
// to order 1 at its end (so that a second pass differs from the first).
std::vector<uint8_t> short_song() {
  xmw::Sample s;
  for (int k = 0; k < 2000; ++k) s.data.push_back(static_cast<int16_t>(((k * 37) % 200 - 100) * 200));
  s.sixteen_bit = true;
  s.loop_type = 1;
  s.loop_start = 500;
  s.loop_length = 1500;
  xmw::Module m;
  m.name = "Short song";
  m.tracker = "FastTracker v2.00";
  m.channels = 2;
  m.speed = 3;
  m.bpm = 150;
  m.instruments = {xmw::simple_instrument(s)};
  m.patterns.push_back(xmw::parse_pattern(2, 16, R"(
C-4 01 .. ... | E-4 01 .. A04
--- .. .. A08 | --- .. .. 104
D-4 01 .. ... | === .. .. ...
)"));
  m.patterns.push_back(xmw::parse_pattern(2, 16, R"(
G-4 01 .. ... | C-5 01 .. 302
--- .. .. A40 | --- .. .. ...
)"));
  m.patterns.back().at(15, 0).effect = 0xB;
  m.patterns.back().at(15, 0).param = 1;
  m.orders = {0, 1};
  return xmw::write_xm(m);
}

struct OutputCase {
  const char* caps;
  int32_t rate;
  bool f32;
};

TEST(XmDec, HandsOutTheLibrarysRenderInTheFormatAndRateDownstreamAsks) {
  init_gstreamer();
  const std::vector<uint8_t> file = short_song();
  const OutputCase cases[] = {
      {"audio/x-raw, format=S16LE, rate=44100, channels=2, layout=interleaved", 44100, false},
      {"audio/x-raw, format=F32LE, rate=48000, channels=2, layout=interleaved", 48000, true},
      {"audio/x-raw, format=S16LE, rate=8000, channels=2, layout=interleaved", 8000, false},
      {"audio/x-raw, format=F32LE, rate=192000, channels=2, layout=interleaved", 192000, true},
      // A choice left open: S16LE at 44100 Hz.
      {"audio/x-raw, format={F32LE, S16LE}, rate=[8000, 192000], channels=2, layout=interleaved", 44100, false},
      {"audio/x-raw, format=F32LE, rate=[22050, 96000], channels=2, layout=interleaved", 44100, true},
      {"audio/x-raw, rate=[8000, 32000], channels=2", 32000, false},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.caps);
    Request request;
    request.caps = c.caps;
    const Output got = decode(file, request);
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got.eos);
    const int64_t frames = song_frames(file, c.rate);
    ASSERT_GT(frames, 0);
    EXPECT_TRUE(got.pcm == render(file, c.rate, 0, frames, c.f32))
        << got.pcm.size() << " bytes handed out, " << frames << " frames expected";
    EXPECT_EQ(got.duration, static_cast<int64_t>(gst_util_uint64_scale_int(frames, GST_SECOND, c.rate)));
    EXPECT_EQ(got.first_pts, 0u);
    EXPECT_EQ(got.title, "Short song");
    EXPECT_EQ(got.encoder, "FastTracker v2.00");
    EXPECT_EQ(got.comment, "channels=2");
  }
}

// The properties stereo-separation and gain change the output exactly as
// the library's setters do, in both formats; their defaults are the
// library's (100 %, 0 dB: the output unchanged).
TEST(XmDec, StereoSeparationAndGainPropertiesShapeTheOutputAsTheLibrarysSetters) {
  init_gstreamer();
  GstElement* element = gst_element_factory_make(XM_GST_ELEMENT_NAME, nullptr);
  ASSERT_NE(element, nullptr);
  gint separation = -1;
  gfloat gain = -1.0f;
  g_object_get(element, "stereo-separation", &separation, "gain", &gain, nullptr);
  EXPECT_EQ(separation, 100);
  EXPECT_EQ(gain, 0.0f);
  gst_object_unref(element);
#if !XM_STEREO_GAIN
  GTEST_SKIP() << "this build has no stereo separation or gain (XM_STEREO_GAIN off)";
#endif
  const std::vector<uint8_t> file = short_song();
  const int64_t frames = song_frames(file, 44100);
  const struct {
    int32_t separation;
    float gain;
    bool f32;
  } cases[] = {{0, 6.0f, false}, {50, -6.0f, false}, {200, 12.0f, false}, {170, 20.0f, true}, {30, -3.5f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.separation) + " %, " + std::to_string(c.gain) + " dB" + (c.f32 ? ", F32LE" : ""));
    Request request;
    if (c.f32) request.caps = "audio/x-raw, format=F32LE, rate=44100, channels=2, layout=interleaved";
    request.stereo_separation = c.separation;
    request.gain = c.gain;
    const Output got = decode(file, request);
    EXPECT_EQ(got.error, "");
    const std::vector<uint8_t> want = render(file, 44100, 0, frames, c.f32, c.separation, c.gain);
    EXPECT_TRUE(got.pcm == want) << got.pcm.size() << " bytes handed out, " << want.size() << " expected";
    EXPECT_FALSE(got.pcm == render(file, 44100, 0, frames, c.f32));
  }
}

// The property interpolation: an enum whose nicks are xmplay's words and
// whose values are the library's modes, linear by default, refusing a value
// it does not have; each mode's output is the library's render in it, in
// both formats. Without the interpolations in the build the element plays
// linear (with a warning) whatever the property says.
TEST(XmDec, InterpolationPropertyPlaysAsTheLibrarysSetter) {
  init_gstreamer();
  GstElement* element = gst_element_factory_make(XM_GST_ELEMENT_NAME, nullptr);
  ASSERT_NE(element, nullptr);
  gint mode = -1;
  g_object_get(element, "interpolation", &mode, nullptr);
  EXPECT_EQ(mode, XM_INTERPOLATION_LINEAR);
  GParamSpec* pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "interpolation");
  ASSERT_NE(pspec, nullptr);
  EXPECT_EQ(G_PARAM_SPEC_VALUE_TYPE(pspec), gst_xm_dec_interpolation_get_type());
  GEnumClass* modes = static_cast<GEnumClass*>(g_type_class_ref(gst_xm_dec_interpolation_get_type()));
  const std::pair<const char*, int32_t> nicks[] = {{"nearest", XM_INTERPOLATION_NEAREST},
                                                   {"linear", XM_INTERPOLATION_LINEAR},
                                                   {"cubic", XM_INTERPOLATION_CUBIC},
                                                   {"sinc", XM_INTERPOLATION_SINC}};
  for (const auto& [nick, value] : nicks) {
    const GEnumValue* v = g_enum_get_value_by_nick(modes, nick);
    ASSERT_NE(v, nullptr) << nick;
    EXPECT_EQ(v->value, value) << nick;
  }
  EXPECT_EQ(modes->n_values, 4u);
  EXPECT_EQ(g_enum_get_value_by_nick(modes, "spline"), nullptr);
  // A value outside the enum: the property's validation puts it back.
  GValue bad = G_VALUE_INIT;
  g_value_init(&bad, gst_xm_dec_interpolation_get_type());
  g_value_set_enum(&bad, 7);
  EXPECT_TRUE(g_param_value_validate(pspec, &bad));
  EXPECT_EQ(g_value_get_enum(&bad), XM_INTERPOLATION_LINEAR);
  g_value_unset(&bad);
  g_type_class_unref(modes);
  gst_object_unref(element);

  const std::vector<uint8_t> file = short_song();
  const int64_t frames = song_frames(file, 44100);
  const struct {
    int32_t mode;
    bool f32;
  } cases[] = {{XM_INTERPOLATION_NEAREST, false},
               {XM_INTERPOLATION_CUBIC, false},
               {XM_INTERPOLATION_SINC, false},
               {XM_INTERPOLATION_SINC, true},
               {XM_INTERPOLATION_LINEAR, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(nicks[c.mode].first) + (c.f32 ? ", F32LE" : ""));
    Request request;
    if (c.f32) request.caps = "audio/x-raw, format=F32LE, rate=44100, channels=2, layout=interleaved";
    request.interpolation = c.mode;
    const Output got = decode(file, request);
    EXPECT_EQ(got.error, "");
    const std::vector<uint8_t> want = render(file, 44100, 0, frames, c.f32, 100, 0.0f, c.mode);
    EXPECT_TRUE(got.pcm == want) << got.pcm.size() << " bytes handed out, " << want.size() << " expected";
    const bool linear = got.pcm == render(file, 44100, 0, frames, c.f32);
#if XM_INTERPOLATIONS
    EXPECT_EQ(linear, c.mode == XM_INTERPOLATION_LINEAR);
#else
    EXPECT_TRUE(linear);
#endif
  }
}

TEST(XmDec, TimeSeeksGoOnExactlyAsTheStraightRenderFromTheirFrame) {
  init_gstreamer();
  const std::vector<uint8_t> file = short_song();
  const int64_t frames = song_frames(file, 44100);
  // A frame's timestamp (rounded down to the nanosecond, as GStreamer
  // stamps buffers) and rounded up, times within a frame (to the nearest),
  // the start, the last frame, and the end itself (nothing follows).
  const auto at = [](double frame) { return static_cast<GstClockTime>(frame * GST_SECOND / 44100); };
  const std::pair<GstClockTime, int64_t> seeks[] = {
      {gst_util_uint64_scale_int(30011, GST_SECOND, 44100), 30011},
      {gst_util_uint64_scale_int_ceil(30011, GST_SECOND, 44100), 30011},
      {GST_SECOND / 3, 14700},
      {at(1000.4), 1000},
      {at(1000.6), 1001},
      {0, 0},
      {gst_util_uint64_scale_int(frames - 1, GST_SECOND, 44100), frames - 1},
      {gst_util_uint64_scale_int(frames, GST_SECOND, 44100), frames},
  };
  for (const auto& [time, frame] : seeks) {
    SCOPED_TRACE("seek to " + std::to_string(time) + " ns, frame " + std::to_string(frame));
    Request request;
    request.seek = time;
    const Output got = decode(file, request);
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got.eos);
    EXPECT_TRUE(got.pcm == render(file, 44100, frame, frames - frame, false))
        << got.pcm.size() / 4 << " frames after the seek, " << frames - frame << " expected";
    if (frame < frames) {
      EXPECT_EQ(got.first_pts, gst_util_uint64_scale_int(frame, GST_SECOND, 44100));
    }
  }
}

TEST(XmDec, NumLoopsPlaysOnAsTheSongGoesOnPastItsEnd) {
  init_gstreamer();
  const std::vector<uint8_t> file = short_song();
  const int64_t frames = song_frames(file, 44100);
  for (int loops : {1, 2}) {
    Request request;
    request.num_loops = loops;
    const Output got = decode(file, request);
    EXPECT_TRUE(got.eos);
    EXPECT_TRUE(got.pcm == render(file, 44100, 0, frames * (loops + 1), false)) << loops << " loops";
  }
  // -1: without end.
  Request endless;
  endless.num_loops = -1;
  endless.max_bytes = static_cast<size_t>(frames) * 4 * 3 + 4000;
  const Output got = decode(file, endless);
  EXPECT_FALSE(got.eos);
  EXPECT_TRUE(got.pcm == render(file, 44100, 0, frames * 3 + 1000, false));
}

// Refused by the loader: an error message naming the reason, nothing
// handed out. Loaded: the first buffers are the library's render.
void expect_as_the_library(const std::vector<uint8_t>& bytes, const std::string& what) {
  SCOPED_TRACE(what);
  XmModule* m = xm_load_memory(bytes.data(), bytes.size(), nullptr);
  const std::string reason = m ? "" : xm_load_error_text(xm_load_error());
  xm_free(m);
  Request request;
  request.caps = "audio/x-raw, format=S16LE, rate=8000, channels=2, layout=interleaved";
  request.max_bytes = 3 * 4096 * 4;
  const Output got = decode(bytes, request);
  if (!reason.empty()) {
    EXPECT_NE(got.error.find(reason), std::string::npos) << "error: '" << got.error << "', reason: " << reason;
    EXPECT_TRUE(got.pcm.empty());
  } else {
    EXPECT_EQ(got.error, "");
    const int64_t frames = std::min<int64_t>(song_frames(bytes, 8000), 3 * 4096);
    EXPECT_TRUE(got.pcm == render(bytes, 8000, 0, frames, false))
        << got.pcm.size() / 4 << " frames handed out, " << frames << " expected";
  }
}

TEST(XmDec, AFileThatDoesNotLoadEndsInAnErrorNamingTheReason) {
  init_gstreamer();
  const std::vector<uint8_t> file = short_song();
  std::vector<uint8_t> channels = file;
  xm_layout::set_u16(channels, xm_layout::CHANNELS_AT, 65);
  const std::pair<std::vector<uint8_t>, int32_t> bad[] = {
      {std::vector<uint8_t>(file.begin(), file.begin() + 16), XM_LOAD_NOT_XM},
      {std::vector<uint8_t>(file.begin(), file.begin() + 100), XM_LOAD_TRUNCATED},
      {channels, XM_LOAD_BAD_CHANNELS},
  };
  for (const auto& [bytes, code] : bad) {
    const Output got = decode(bytes);
    EXPECT_NE(got.error.find(std::string("Could not load the XM module from the stream: ") + xm_load_error_text(code)),
              std::string::npos)
        << got.error;
    EXPECT_NE(got.debug.find("error " + std::to_string(code)), std::string::npos) << got.debug;
    EXPECT_TRUE(got.pcm.empty());
    EXPECT_FALSE(got.eos);
  }
}

// The inputs of the bad-input table, for a few small modules: every cut at
// a boundary of the file's parts (and one byte either side), and header
// bytes set to random values.
TEST(XmDec, MalformedFilesAreRefusedWithTheirReasonOrPlayAsTheLibraryPlaysThem) {
  init_gstreamer();
  std::vector<std::pair<std::string, std::vector<uint8_t>>> modules = {{"short song", short_song()}};
  for (const char* name : {"vor-mph.xm", "vodovod-walk.xm"})
    if (shared_modules_available()) {
      std::vector<uint8_t> bytes = read_file_bytes(shared_module_path(name));
      if (!bytes.empty()) modules.emplace_back(name, std::move(bytes));
    }
  std::mt19937 rng(26);
  long inputs = 0;
  for (const auto& [name, bytes] : modules) {
    const xm_layout::Layout layout = xm_layout::walk(bytes);
    ASSERT_TRUE(layout.ok) << name;
    for (size_t b : xm_layout::boundaries(layout))
      for (size_t cut : {b - 1, b, b + 1})
        if (b > 0 && cut < bytes.size()) {
          expect_as_the_library(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)),
                                name + " cut at " + std::to_string(cut));
          ++inputs;
        }
    for (int k = 0; k < 40; ++k) {
      std::vector<uint8_t> flipped = bytes;
      const size_t at = std::uniform_int_distribution<size_t>(17, xm_layout::ORDER_TABLE_AT + 255)(rng);
      flipped[at] = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
      expect_as_the_library(flipped, name + " byte " + std::to_string(at) + " set to " + std::to_string(flipped[at]));
      ++inputs;
    }
  }
  std::printf("%ld malformed inputs through the element\n", inputs);
}

TEST(XmDec, TheFuzzSeedsAndKeptRegressionInputsRefuseOrPlayAsTheLibrary) {
  init_gstreamer();
  long inputs = 0;
  for (const char* folder : {"tests/fuzz_corpus/seeds", "tests/regressions"}) {
    const std::filesystem::path dir = std::filesystem::path(XM_SOURCE_DIR) / folder;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (!e.is_regular_file() || e.path().extension() == ".md") continue;
      expect_as_the_library(read_file_bytes(e.path().string()), e.path().filename().string());
      ++inputs;
    }
  }
  if (inputs == 0) GTEST_SKIP() << "no fuzz seeds or regression inputs in the source tree";
}

}  // namespace
