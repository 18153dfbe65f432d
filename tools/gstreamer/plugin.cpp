// plugin.cpp — the GStreamer plugin "xmplayer" (libgstxmplayer.so): the
// xmdec element (xmdec.h).
#include <gst/gst.h>

#include "xmdec.h"

static gboolean plugin_init(GstPlugin* plugin) { return xm_gst_register_xmdec(plugin); }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, xmplayer, "XM (Extended Module) music, played exactly",
                  plugin_init, XM_GST_PLUGIN_VERSION, XM_GST_PLUGIN_LICENSE, "xmplayer", XM_GST_PLUGIN_ORIGIN)
