// xmdec.cpp — the xmdec element (see xmdec.h): an XM module loaded from the
// whole file the base class gathers, rendered offline through the public
// player interface (xm_player.h) at the negotiated rate.
#include "xmdec.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstnonstreamaudiodecoder.h>

#include <algorithm>
#include <string>

#include "module_text.h"
#include "xm_player.h"

GST_DEBUG_CATEGORY_STATIC(xm_dec_debug);
#define GST_CAT_DEFAULT xm_dec_debug

namespace {

constexpr int32_t DEFAULT_RATE = 44100;
constexpr int32_t MIN_RATE = 8000;
constexpr int32_t MAX_RATE = 192000;
constexpr int32_t CHANNELS = 2;
// Frames per output buffer (about 93 ms at 44100 Hz); the stream does not
// depend on how it is cut.
constexpr int64_t BUFFER_FRAMES = 4096;

// Where the XM header keeps its texts: the module name (20 bytes from byte
// 17) and the tracker name (20 bytes from byte 38).
constexpr size_t NAME_OFFSET = 17;
constexpr size_t TRACKER_OFFSET = 38;
constexpr size_t TEXT_BYTES = 20;

// The listener's properties: the library's interpolation (its
// XM_INTERPOLATION_* values), stereo separation (percent) and gain (dB) and
// their ranges (xm_set_interpolation, xm_set_stereo_separation,
// xm_set_gain_db).
enum { PROP_0, PROP_STEREO_SEPARATION, PROP_GAIN, PROP_INTERPOLATION };
constexpr gint DEFAULT_INTERPOLATION = XM_INTERPOLATION_LINEAR;
constexpr gint DEFAULT_STEREO_SEPARATION = XM_STEREO_SEPARATION_DEFAULT;
constexpr gfloat DEFAULT_GAIN = 0.0f;

}  // namespace

struct GstXmDec {
  GstNonstreamAudioDecoder parent;
  XmModule* module;     // owned; NULL before a load and after a failed one
  int32_t rate;         // the negotiated output rate, frames per second
  gboolean is_float;    // F32LE (xm_render_float) rather than S16LE (xm_render)
  int64_t song_frames;  // one pass of the song at `rate` (xm_song_frames)
  int64_t position;     // the song frame the next buffer starts at
  gint num_loops;       // the base class's meaning: -1 endless, 0 one pass, n: n more
  GstTagList* tags;     // built at load: title, encoder, codec, channels
  // The properties interpolation (an XM_INTERPOLATION_* value),
  // stereo-separation (0..200 %) and gain (-40..+20 dB), under the object
  // lock; set on the module when it loads, before its render begins (a
  // change later holds from the next load).
  gint interpolation;
  gint stereo_separation;
  gfloat gain;
};

struct GstXmDecClass {
  GstNonstreamAudioDecoderClass parent_class;
};

G_DEFINE_TYPE(GstXmDec, gst_xm_dec, GST_TYPE_NONSTREAM_AUDIO_DECODER)

// The interpolation property's enum type, GstXmDecInterpolation: its values
// are the library's XM_INTERPOLATION_* (so they go to xm_set_interpolation
// as they are), its nicks xmplay's --interpolation words.
GType gst_xm_dec_interpolation_get_type(void) {
  static gsize type = 0;
  static const GEnumValue values[] = {
      {XM_INTERPOLATION_NEAREST, "Nearest: the sample value nearest the play position", "nearest"},
      {XM_INTERPOLATION_LINEAR, "Linear: between the two neighbouring values (the player's own sound)", "linear"},
      {XM_INTERPOLATION_CUBIC, "Cubic: a 4-point Catmull-Rom spline", "cubic"},
      {XM_INTERPOLATION_SINC, "Sinc: an 8-point Kaiser-windowed sinc, the fewest aliases", "sinc"},
      {0, nullptr, nullptr},
  };
  if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("GstXmDecInterpolation", values));
  return static_cast<GType>(type);
}

#define GST_XM_DEC(obj) (reinterpret_cast<GstXmDec*>(obj))

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-mod, type = (string) xm"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { S16LE, F32LE }, layout = (string) interleaved, "
                    "rate = (int) [ 8000, 192000 ], channels = (int) 2"));

namespace {

// The frame after the last one the element hands out: -1 for without end.
int64_t end_frame(const GstXmDec* self) {
  if (self->num_loops < 0) return -1;
  return self->song_frames * (static_cast<int64_t>(self->num_loops) + 1);
}

// A frame's timestamp: its start, rounded down to the nanosecond (as
// GStreamer stamps audio buffers).
GstClockTime frames_to_time(int64_t frames, int32_t rate) {
  return gst_util_uint64_scale_int(static_cast<guint64>(frames), GST_SECOND, rate);
}

// The position handed back to the base class after a seek: the frame's
// start rounded up, as the base class counts its output's frames (and
// stamps the buffers) from it rounding down.
GstClockTime reported_time(int64_t frame, int32_t rate) {
  return gst_util_uint64_scale_int_ceil(static_cast<guint64>(frame), GST_SECOND, rate);
}

// The frame a seek to `time` goes to: the nearest frame start, so that a
// timestamp (rounded down) names its own frame again, and a whole number
// of seconds (or any time that falls on a frame) its frame exactly.
int64_t time_to_frame(GstClockTime time, int32_t rate) {
  return static_cast<int64_t>(gst_util_uint64_scale_int_round(time, rate, GST_SECOND));
}

// The rate and format downstream asks for: its caps intersected with the
// source template, the rate nearest 44100 Hz and S16LE where it offers a
// choice.
void choose_output(GstXmDec* self) {
  self->rate = DEFAULT_RATE;
  self->is_float = FALSE;
  GstPad* src = GST_NONSTREAM_AUDIO_DECODER_SRC_PAD(self);
  GstCaps* allowed = gst_pad_get_allowed_caps(src);
  if (!allowed) return;  // not linked yet: the defaults
  if (!gst_caps_is_empty(allowed)) {
    GstCaps* templ = gst_pad_get_pad_template_caps(src);
    GstCaps* caps = gst_caps_intersect(allowed, templ);
    gst_caps_unref(templ);
    if (!gst_caps_is_empty(caps)) {
      caps = gst_caps_truncate(caps);
      caps = gst_caps_make_writable(caps);
      GstStructure* s = gst_caps_get_structure(caps, 0);
      gst_structure_fixate_field_nearest_int(s, "rate", DEFAULT_RATE);
      gst_structure_fixate_field_string(s, "format", "S16LE");
      int rate = 0;
      if (gst_structure_get_int(s, "rate", &rate) && rate >= MIN_RATE && rate <= MAX_RATE) self->rate = rate;
      const gchar* format = gst_structure_get_string(s, "format");
      self->is_float = format && g_str_equal(format, "F32LE");
    }
    gst_caps_unref(caps);
  }
  gst_caps_unref(allowed);
}

// Where the file came from, for messages: upstream's URI, or "the stream".
std::string source_name(GstXmDec* self) {
  std::string name = "the stream";
  GstQuery* query = gst_query_new_uri();
  if (gst_pad_peer_query(GST_NONSTREAM_AUDIO_DECODER_SINK_PAD(self), query)) {
    gchar* uri = nullptr;
    gst_query_parse_uri(query, &uri);
    if (uri) {
      gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
      name = path ? path : uri;
      g_free(path);
      g_free(uri);
    }
  }
  gst_query_unref(query);
  return name;
}

GstTagList* make_tags(const guint8* bytes, gsize size, const XmModule* module) {
  GstTagList* tags = gst_tag_list_new_empty();
  if (size >= TRACKER_OFFSET + TEXT_BYTES) {
    const TextCharset charset = charset_for_tracker(bytes + TRACKER_OFFSET, TEXT_BYTES, true);
    const std::string title = header_text(bytes + NAME_OFFSET, TEXT_BYTES, charset);
    const std::string tracker = header_text(bytes + TRACKER_OFFSET, TEXT_BYTES, charset);
    if (!title.empty()) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, title.c_str(), nullptr);
    if (!tracker.empty()) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_ENCODER, tracker.c_str(), nullptr);
  }
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_AUDIO_CODEC, "XM (Extended Module)", nullptr);
  XmModuleInfo info{};
  if (xm_module_info(module, &info)) {
    gchar* channels = g_strdup_printf("channels=%d", info.channels);
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_EXTENDED_COMMENT, channels, nullptr);
    g_free(channels);
  }
  gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
  return tags;
}

void release_module(GstXmDec* self) {
  if (self->module) xm_free(self->module);
  self->module = nullptr;
  if (self->tags) gst_tag_list_unref(self->tags);
  self->tags = nullptr;
  self->song_frames = 0;
  self->position = 0;
}

// Posts the error message for a file that did not load. The base class
// calls its functions with its mutex held; the message goes out without it
// (an application that acts on the message may call into the element).
void post_load_error(GstXmDec* self, const std::string& what, const std::string& detail) {
  GST_NONSTREAM_AUDIO_DECODER_UNLOCK_MUTEX(self);
  GST_ELEMENT_ERROR(self, STREAM, DECODE, ("%s", what.c_str()), ("%s", detail.c_str()));
  GST_NONSTREAM_AUDIO_DECODER_LOCK_MUTEX(self);
}

gboolean xm_dec_seek_frame(GstXmDec* self, int64_t frame) {
  const int64_t end = end_frame(self);
  if (end >= 0 && frame > end) frame = end;
  if (!xm_seek_frame(self->module, frame)) return FALSE;
  self->position = frame;
  return TRUE;
}

gboolean xm_dec_load_from_buffer(GstNonstreamAudioDecoder* dec, GstBuffer* source_data, guint initial_subsong,
                                 GstNonstreamAudioSubsongMode, GstClockTime* initial_position,
                                 GstNonstreamAudioOutputMode* initial_output_mode, gint* initial_num_loops) {
  GstXmDec* self = GST_XM_DEC(dec);
  release_module(self);
  GstMapInfo map;
  if (!gst_buffer_map(source_data, &map, GST_MAP_READ)) {
    post_load_error(self, "Could not read the XM module from " + source_name(self),
                    "the input buffer cannot be mapped");
    return FALSE;
  }
  XmModule* module = xm_load_memory(map.data, map.size, nullptr);
  if (!module) {
    const int32_t code = xm_load_error();
    const std::string reason = xm_load_error_text(code);
    post_load_error(self, "Could not load the XM module from " + source_name(self) + ": " + reason,
                    "xm_load_memory refused " + std::to_string(map.size) + " bytes: " + reason + " (error " +
                        std::to_string(code) + ")");
    gst_buffer_unmap(source_data, &map);
    return FALSE;
  }
  self->module = module;
  self->tags = make_tags(map.data, map.size, module);
  GST_OBJECT_LOCK(self);
  const gint interpolation = self->interpolation;
  const gint separation = self->stereo_separation;
  const gfloat gain = self->gain;
  GST_OBJECT_UNLOCK(self);
  if (!xm_set_interpolation(module, interpolation)) {
    const GEnumValue* named = g_enum_get_value(
        static_cast<GEnumClass*>(g_type_class_peek(gst_xm_dec_interpolation_get_type())), interpolation);
    GST_WARNING_OBJECT(self, "this build of the player has the linear interpolation only: interpolation %s ignored",
                       named ? named->value_nick : "?");
  }
  if (!xm_set_stereo_separation(module, separation) || !xm_set_gain_db(module, gain))
    GST_WARNING_OBJECT(self,
                       "this build of the player plays at 100 %% and 0 dB only: stereo-separation %d, gain %.1f "
                       "ignored",
                       separation, static_cast<double>(gain));
  gst_buffer_unmap(source_data, &map);

  choose_output(self);
  self->song_frames = xm_song_frames(module, self->rate);
  if (self->song_frames <= 0 || !xm_render_begin(module, self->rate)) {
    post_load_error(self, "Could not start the XM module from " + source_name(self), "out of memory");
    release_module(self);
    return FALSE;
  }
  if (initial_subsong != 0) GST_WARNING_OBJECT(self, "an XM file holds one song; subsong %u ignored", initial_subsong);
  self->num_loops = initial_num_loops ? *initial_num_loops : 0;
  *initial_output_mode = GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY;
  self->position = 0;
  if (initial_position && GST_CLOCK_TIME_IS_VALID(*initial_position) && *initial_position > 0) {
    if (!xm_dec_seek_frame(self, time_to_frame(*initial_position, self->rate))) {
      post_load_error(self, "Could not start the XM module from " + source_name(self), "out of memory");
      release_module(self);
      return FALSE;
    }
    *initial_position = reported_time(self->position, self->rate);
  }
  GST_INFO_OBJECT(self, "loaded: %" G_GINT64_FORMAT " frames at %d Hz, %s", self->song_frames, self->rate,
                  self->is_float ? "F32LE" : "S16LE");
  return gst_nonstream_audio_decoder_set_output_format_simple(
      dec, self->rate, self->is_float ? GST_AUDIO_FORMAT_F32LE : GST_AUDIO_FORMAT_S16LE, CHANNELS);
}

gboolean xm_dec_seek(GstNonstreamAudioDecoder* dec, GstClockTime* new_position) {
  GstXmDec* self = GST_XM_DEC(dec);
  if (!self->module || !GST_CLOCK_TIME_IS_VALID(*new_position)) return FALSE;
  if (!xm_dec_seek_frame(self, time_to_frame(*new_position, self->rate))) return FALSE;
  *new_position = reported_time(self->position, self->rate);
  return TRUE;
}

GstClockTime xm_dec_tell(GstNonstreamAudioDecoder* dec) {
  GstXmDec* self = GST_XM_DEC(dec);
  if (!self->module) return GST_CLOCK_TIME_NONE;
  return frames_to_time(self->position, self->rate);
}

GstTagList* xm_dec_get_main_tags(GstNonstreamAudioDecoder* dec) {
  GstXmDec* self = GST_XM_DEC(dec);
  return self->tags ? gst_tag_list_ref(self->tags) : nullptr;
}

// One song per file: subsong 0, the whole song.
gboolean xm_dec_set_current_subsong(GstNonstreamAudioDecoder* dec, guint subsong, GstClockTime* initial_position) {
  GstXmDec* self = GST_XM_DEC(dec);
  if (subsong != 0 || !self->module || !xm_dec_seek_frame(self, 0)) return FALSE;
  *initial_position = 0;
  return TRUE;
}

guint xm_dec_get_current_subsong(GstNonstreamAudioDecoder*) { return 0; }

guint xm_dec_get_num_subsongs(GstNonstreamAudioDecoder*) { return 1; }

GstClockTime xm_dec_get_subsong_duration(GstNonstreamAudioDecoder* dec, guint subsong) {
  GstXmDec* self = GST_XM_DEC(dec);
  if (subsong != 0 || !self->module) return GST_CLOCK_TIME_NONE;
  return frames_to_time(self->song_frames, self->rate);
}

gboolean xm_dec_set_num_loops(GstNonstreamAudioDecoder* dec, gint num_loops) {
  GST_XM_DEC(dec)->num_loops = num_loops < 0 ? -1 : num_loops;
  return TRUE;
}

gint xm_dec_get_num_loops(GstNonstreamAudioDecoder* dec) { return GST_XM_DEC(dec)->num_loops; }

guint xm_dec_get_supported_output_modes(GstNonstreamAudioDecoder*) {
  return 1u << GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY;
}

gboolean xm_dec_set_output_mode(GstNonstreamAudioDecoder* dec, GstNonstreamAudioOutputMode mode,
                                GstClockTime* current_position) {
  if (mode != GST_NONSTREAM_AUDIO_OUTPUT_MODE_STEADY) return FALSE;
  *current_position = xm_dec_tell(dec);
  return TRUE;
}

gboolean xm_dec_decode(GstNonstreamAudioDecoder* dec, GstBuffer** buffer, guint* num_samples) {
  GstXmDec* self = GST_XM_DEC(dec);
  if (!self->module) return FALSE;
  int64_t frames = BUFFER_FRAMES;
  const int64_t end = end_frame(self);
  if (end >= 0) frames = std::min(frames, end - self->position);
  if (frames <= 0) return FALSE;  // the end of the song: end of stream
  const gsize frame_bytes = CHANNELS * (self->is_float ? sizeof(float) : sizeof(int16_t));
  GstBuffer* out = gst_nonstream_audio_decoder_allocate_output_buffer(dec, static_cast<gsize>(frames) * frame_bytes);
  if (!out) return FALSE;
  GstMapInfo map;
  if (!gst_buffer_map(out, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(out);
    return FALSE;
  }
  const int32_t n = static_cast<int32_t>(frames);
  const int32_t written = self->is_float ? xm_render_float(self->module, reinterpret_cast<float*>(map.data), n)
                                         : xm_render(self->module, reinterpret_cast<int16_t*>(map.data), n);
  gst_buffer_unmap(out, &map);
  if (written != n) {
    gst_buffer_unref(out);
    return FALSE;
  }
  self->position += n;
  *buffer = out;
  *num_samples = static_cast<guint>(n);
  return TRUE;
}

}  // namespace

static void gst_xm_dec_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstXmDec* self = GST_XM_DEC(object);
  switch (id) {
    case PROP_STEREO_SEPARATION:
      GST_OBJECT_LOCK(self);
      self->stereo_separation = g_value_get_int(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_GAIN:
      GST_OBJECT_LOCK(self);
      self->gain = g_value_get_float(value);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_INTERPOLATION:
      GST_OBJECT_LOCK(self);
      self->interpolation = g_value_get_enum(value);
      GST_OBJECT_UNLOCK(self);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

static void gst_xm_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstXmDec* self = GST_XM_DEC(object);
  switch (id) {
    case PROP_STEREO_SEPARATION:
      GST_OBJECT_LOCK(self);
      g_value_set_int(value, self->stereo_separation);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_GAIN:
      GST_OBJECT_LOCK(self);
      g_value_set_float(value, self->gain);
      GST_OBJECT_UNLOCK(self);
      break;
    case PROP_INTERPOLATION:
      GST_OBJECT_LOCK(self);
      g_value_set_enum(value, self->interpolation);
      GST_OBJECT_UNLOCK(self);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

static void gst_xm_dec_finalize(GObject* object) {
  release_module(GST_XM_DEC(object));
  G_OBJECT_CLASS(gst_xm_dec_parent_class)->finalize(object);
}

static void gst_xm_dec_class_init(GstXmDecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstNonstreamAudioDecoderClass* dec_class = GST_NONSTREAM_AUDIO_DECODER_CLASS(klass);

  GST_DEBUG_CATEGORY_INIT(xm_dec_debug, XM_GST_ELEMENT_NAME, 0, "XM module decoder");

  object_class->finalize = gst_xm_dec_finalize;
  object_class->set_property = gst_xm_dec_set_property;
  object_class->get_property = gst_xm_dec_get_property;
  const GParamFlags flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      object_class, PROP_STEREO_SEPARATION,
      g_param_spec_int("stereo-separation", "Stereo separation",
                       "Stereo separation in percent: 0 mono, 100 as the module pans, up to 200 wider (applied "
                       "when the module loads)",
                       0, XM_STEREO_SEPARATION_MAX, DEFAULT_STEREO_SEPARATION, flags));
  g_object_class_install_property(
      object_class, PROP_GAIN,
      g_param_spec_float("gain", "Gain",
                         "Output gain in dB, kept to the nearest 0.1 dB, before the 16-bit output saturates "
                         "(applied when the module loads)",
                         XM_GAIN_DB_MIN, XM_GAIN_DB_MAX, DEFAULT_GAIN, flags));
  g_object_class_install_property(
      object_class, PROP_INTERPOLATION,
      g_param_spec_enum("interpolation", "Interpolation",
                        "How samples are read between their values: nearest, linear (the player's own), cubic or "
                        "sinc (applied when the module loads)",
                        gst_xm_dec_interpolation_get_type(), DEFAULT_INTERPOLATION, flags));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "XM module decoder", "Codec/Decoder/Audio",
                                        "Plays XM (Extended Module) files exactly, with the xmplayer library",
                                        "The xmplayer authors");

  dec_class->loads_from_sinkpad = TRUE;
  dec_class->load_from_buffer = xm_dec_load_from_buffer;
  dec_class->seek = xm_dec_seek;
  dec_class->tell = xm_dec_tell;
  dec_class->get_main_tags = xm_dec_get_main_tags;
  dec_class->set_current_subsong = xm_dec_set_current_subsong;
  dec_class->get_current_subsong = xm_dec_get_current_subsong;
  dec_class->get_num_subsongs = xm_dec_get_num_subsongs;
  dec_class->get_subsong_duration = xm_dec_get_subsong_duration;
  dec_class->set_num_loops = xm_dec_set_num_loops;
  dec_class->get_num_loops = xm_dec_get_num_loops;
  dec_class->get_supported_output_modes = xm_dec_get_supported_output_modes;
  dec_class->set_output_mode = xm_dec_set_output_mode;
  dec_class->decode = xm_dec_decode;
}

static void gst_xm_dec_init(GstXmDec* self) {
  self->module = nullptr;
  self->rate = DEFAULT_RATE;
  self->is_float = FALSE;
  self->song_frames = 0;
  self->position = 0;
  self->num_loops = 0;
  self->tags = nullptr;
  self->interpolation = DEFAULT_INTERPOLATION;
  self->stereo_separation = DEFAULT_STEREO_SEPARATION;
  self->gain = DEFAULT_GAIN;
}

gboolean xm_gst_register_xmdec(GstPlugin* plugin) {
  return gst_element_register(plugin, XM_GST_ELEMENT_NAME, XM_GST_RANK, gst_xm_dec_get_type());
}
