// row.h — row processing at tick 0, and the two operations it shares with
// the per-tick effects (the volume column and the instrument reset).
#pragma once
#include "replay/player.h"
#include "replay/channel.h"

namespace xmplayer {

// Processes row `row` of order `order` for every channel. Sets next_row /
// next_order (Bxx, Dxx) and *loop_target (E6y jump target, -1 for none).
void process_row(XmModule* module, int32_t* loop_target);

// The finetune the channel's note was made with (-128..127): the player's
// finetune table for the sample (E5y writes there); in the FT2 reading the
// channel's own (ft2_note_finetune in row.cpp).
int32_t channel_finetune(const XmModule* module, const Channel* channel, const Sample* sample);

// The volume-column byte's tick-0 action (byte != 0).
void row_volume_column(const XmModule* module, Channel* channel, uint8_t byte);

// Reset of a channel to a sample: volume, panning, envelopes, fadeout, ...
void channel_instrument_reset(Channel* channel, const Sample* sample);

// FT2 reading: the release of a key off (a key-off note, K00 at tick 0,
// Kxx at tick xx): key_off set, and without a volume envelope the volume
// goes to 0 at once (a volume command later in the cell may set it again).
void ft2_key_off(Channel* channel, const Instrument* instrument);

// FT2 reading: the cell that EDy (y > 0) held back, played at tick y: its
// note (or, without one, the channel's last note, its period taken from the
// sample the latched instrument now maps it to; a key off releases
// instead), its instrument number's volume and panning, the envelopes
// restarted, and of its volume column only a set volume or set panning.
void ft2_delayed_note(const XmModule* module, Channel* channel, const Cell& cell);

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
