// xm_row.h — row processing at tick 0, and the two operations it shares with
// the per-tick effects (the volume column and the instrument reset).
#pragma once
#include "load/xm_records.h"
#include "replay/xm_channel.h"

// Processes row `row` of order `order` for every channel. Sets next_row /
// next_order (Bxx, Dxx) and *loop_target (E6y jump target, -1 for none).
void xm_process_row(XmModule* module, int32_t* loop_target);

// The volume-column byte's tick-0 action (byte != 0).
void xm_volume_column(XmChannel* channel, uint8_t byte);

// Reset of a channel to a sample: volume, panning, envelopes, fadeout, ...
void xm_channel_instrument_reset(XmChannel* channel, const XmSample* sample);

// The row's cells for the module's current order and row (cell i belongs to
// channel i). Null when num_channels is not positive or the pattern has no
// cell storage (no channel is processed then). A position outside the module
// (order beyond the table, pattern beyond the array, row at or beyond the
// pattern's rows) gives a shared all-zero row of XM_MAX_CHANNELS cells: it
// plays as an empty row.
const XmNote* xm_row_cells(const XmModule* module);

// The instrument and sample for a channel's latched instrument and note:
// xm_empty_instrument / xm_silent_sample for an instrument out of range, and
// xm_silent_sample for a map entry >= 16, an empty slot or a note >= 96.
void xm_channel_lookup(const XmModule* module, const XmChannel* channel, const XmInstrument** instrument,
                       XmSample** sample);
