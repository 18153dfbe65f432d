// row.h — row processing at tick 0, and the two operations it shares with
// the per-tick effects (the volume column and the instrument reset).
#pragma once
#include "replay/player.h"
#include "replay/channel.h"

namespace xmplayer {

// Processes row `row` of order `order` for every channel. Sets next_row /
// next_order (Bxx, Dxx) and *loop_target (E6y jump target, -1 for none).
void process_row(XmModule* module, int32_t* loop_target);

// The volume-column byte's tick-0 action (byte != 0).
void row_volume_column(const XmModule* module, Channel* channel, uint8_t byte);

// Reset of a channel to a sample: volume, panning, envelopes, fadeout, ...
void channel_instrument_reset(Channel* channel, const Sample* sample);

// The row's cells for the module's current order and row (cell i belongs to
// channel i). Null when num_channels is not positive or the pattern has no
// cell storage (no channel is processed then). A position outside the module
// (order beyond the table, pattern beyond the array, row at or beyond the
// pattern's rows) gives a shared all-zero row of MAX_CHANNELS cells: it
// plays as an empty row.
const Cell* row_cells(const XmModule* module);

// The instrument and sample for a channel's latched instrument and note:
// empty_instrument / silent_sample for an instrument out of range, and
// silent_sample for a map entry >= 16, an empty slot or a note >= 96.
void channel_lookup(const XmModule* module, const Channel* channel, const Instrument** instrument, Sample** sample);

}  // namespace xmplayer
