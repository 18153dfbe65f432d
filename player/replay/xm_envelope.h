// xm_envelope.h — volume and panning envelopes and the fadeout.
#pragma once
#include "load/xm_records.h"
#include "replay/xm_channel.h"

// One envelope step (both envelopes); argument order as the replayer passes it.
void xm_envelope_step(XmChannel* channel, int32_t* point, int32_t* tick, uint8_t flags, uint8_t count,
                      const XmEnvelopePoint* points, uint8_t loop_end, uint8_t loop_start, uint8_t sustain,
                      int32_t* level, int32_t* value, uint8_t* stopped, int32_t* slope, uint8_t flag);

// Convenience wrappers that pass the channel's and instrument's fields.
void xm_volume_envelope_step(XmChannel* channel, const XmInstrument* instrument);
void xm_panning_envelope_step(XmChannel* channel, const XmInstrument* instrument);

// Lxx: places the volume envelope at `target` ticks.
void xm_envelope_set_position(XmChannel* channel, const XmInstrument* instrument, int32_t target);

// While key_off: fadeout_volume -= instrument fadeout (not below 0), raise VOLUME.
void xm_fadeout_step(XmChannel* channel, const XmInstrument* instrument);
