// xm_channel.cpp — the program-wide channel table (see xm_channel.h for who
// may touch it and from which thread).
#include "replay/xm_channel.h"

XmChannel xm_channels[XM_MAX_CHANNELS];
