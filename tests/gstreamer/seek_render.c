/* seek_render.c — plays FILE.xm through filesrc ! typefind ! xmdec ! SINK,
 * seeks (flushing, accurate) to START seconds once the pipeline has
 * prerolled (to end at STOP seconds of the song; a negative STOP: at its
 * end), and plays to the end of stream. With SINK fakesink every buffer
 * rendered after the seek is written to OUT: the element's output from the
 * seek on, for comparison with `xmplay -o - --seek START`. Any other SINK
 * (pulsesink) plays in real time. Finds the element as any GStreamer
 * program does (GST_PLUGIN_PATH). Exit 0 after the end of stream; 1 with
 * the error's text on stderr.
 *
 * Usage: seek_render FILE.xm START STOP fakesink OUT
 *        seek_render FILE.xm START STOP SINK */
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>

static void write_buffer(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer out) {
  GstMapInfo map;
  (void)sink;
  (void)pad;
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    fwrite(map.data, 1, map.size, (FILE*)out);
    gst_buffer_unmap(buffer, &map);
  }
}

/* Waits for one of `types` (or an error); returns FALSE after an error,
 * printed to stderr. */
static gboolean wait_for(GstElement* pipeline, GstMessageType types) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, (GstMessageType)(types | GST_MESSAGE_ERROR));
  gboolean ok = message != NULL && GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR;
  if (message && !ok) {
    GError* error = NULL;
    gst_message_parse_error(message, &error, NULL);
    fprintf(stderr, "seek_render: %s\n", error->message);
    g_error_free(error);
  } else if (!message) {
    fprintf(stderr, "seek_render: no answer within 60 s\n");
  }
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  return ok;
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  const gboolean to_file = argc == 6 && g_str_equal(argv[4], "fakesink");
  if (!to_file && argc != 5) {
    fprintf(stderr, "usage: seek_render FILE.xm START STOP fakesink OUT\n       seek_render FILE.xm START STOP SINK\n");
    return 2;
  }
  FILE* out = NULL;
  if (to_file && !(out = fopen(argv[5], "wb"))) {
    fprintf(stderr, "seek_render: cannot write %s\n", argv[5]);
    return 1;
  }
  GError* error = NULL;
  gchar* description =
      to_file ? g_strdup("filesrc name=source ! typefind ! xmdec ! fakesink name=sink sync=false signal-handoffs=true")
              : g_strdup_printf("filesrc name=source ! typefind ! xmdec ! %s name=sink", argv[4]);
  GstElement* pipeline = gst_parse_launch(description, &error);
  g_free(description);
  if (!pipeline) {
    fprintf(stderr, "seek_render: %s\n", error->message);
    return 1;
  }
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  g_object_set(source, "location", argv[1], NULL);
  /* Only buffers rendered count: the one prerolled before the seek is not. */
  if (to_file) g_signal_connect(sink, "handoff", G_CALLBACK(write_buffer), out);
  int status = 1;
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (wait_for(pipeline, GST_MESSAGE_ASYNC_DONE)) {
    const gint64 start = (gint64)(strtod(argv[2], NULL) * GST_SECOND + 0.5);
    const double stop_seconds = strtod(argv[3], NULL);
    const gint64 stop = stop_seconds < 0 ? -1 : (gint64)(stop_seconds * GST_SECOND + 0.5);
    if (!gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, (GstSeekFlags)(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                          GST_SEEK_TYPE_SET, start, stop < 0 ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET, stop)) {
      fprintf(stderr, "seek_render: the seek was refused\n");
    } else if (wait_for(pipeline, GST_MESSAGE_ASYNC_DONE)) {
      gst_element_set_state(pipeline, GST_STATE_PLAYING);
      if (wait_for(pipeline, GST_MESSAGE_EOS)) status = 0;
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(source);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  if (out && fclose(out) != 0) status = 1;
  return status;
}
