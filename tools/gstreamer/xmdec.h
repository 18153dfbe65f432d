// xmdec.h — xmdec, the GStreamer decoder element for XM (Extended Module)
// files, built on GStreamer's GstNonstreamAudioDecoder: the base class
// gathers the whole file from upstream, answers duration and position
// queries and turns seek events into calls of the element's seek.
//
// Caps: sink audio/x-mod, type=(string)xm (what GStreamer's own type finder
// names an XM file); src audio/x-raw, interleaved stereo S16LE or F32LE at
// 8000..192000 Hz, the format and rate downstream asks for (S16LE at
// 44100 Hz where it leaves the choice). S16LE is xm_render's stream (the
// bytes `xmplay -o -` writes), F32LE xm_render_float's.
//
// The element plays one pass of the song (xm_song_frames: up to where it
// would come back to a row already played), cut at the exact frame; the
// base class's num-loops property asks for more: -1 plays on without end
// (as the song goes on past its end: restart position, its own jumps),
// n > 0 plays n + 1 passes' worth of frames (xmplay's --repeat n+1). A
// time seek goes to the frame nearest time * rate / 1 s (a buffer's
// timestamp names its own first frame; 30 s is frame 30 * rate), exactly
// (xm_seek_frame): what follows is the straight render from that frame.
//
// Properties: interpolation (enum GstXmDecInterpolation: nearest, linear,
// cubic, sinc; default linear), stereo-separation (int, 0..200 percent,
// default 100) and gain (float, -40..+20 dB, default 0), the library's
// interpolation, stereo separation and gain, set on the module when it
// loads, before its render begins: a change takes effect from the next
// file. A build of the library without the interpolations (XM_INTERPOLATIONS
// off) plays linear whatever the property says, with a warning.
//
// Tags: the module name as the title, the tracker name as the encoder
// (both converted to UTF-8 from the tracker's character set), the codec
// name, and the module's pattern channels as the extended comment
// "channels=N". A file that does not load ends in an error message that
// names the reason (xm_load_error_text).
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define XM_GST_ELEMENT_NAME "xmdec"

// Above the other module decoders Debian ships (openmptdec: primary + 2,
// modplug: primary), so that decodebin and playbin choose this one for XM.
#define XM_GST_RANK (GST_RANK_PRIMARY + 10)

// The element's type (GstXmDec, derived from GstNonstreamAudioDecoder).
GType gst_xm_dec_get_type(void);

// The interpolation property's enum type (GstXmDecInterpolation), its
// values the library's XM_INTERPOLATION_*.
GType gst_xm_dec_interpolation_get_type(void);

// Registers the element with `plugin` (NULL: statically, for a program that
// links the element in). Returns TRUE when registered.
gboolean xm_gst_register_xmdec(GstPlugin* plugin);

G_END_DECLS
