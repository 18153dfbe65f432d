// song_queries.cpp — what a loaded module holds, for programs that show it: the
// pattern of each order, the cells of the patterns, the instrument and
// sample names. Reads only what xm_load wrote (never a playback field), so
// it may run while the module plays.
#include <cstring>

#include "replay/player.h"
#include "xm_player.h"

namespace xmplayer {

namespace {

const Instrument* instrument_at(const XmModule* module, int32_t instrument) {
  if (!module || !module->song->instruments || instrument < 0 || instrument >= module->song->num_instruments)
    return nullptr;
  return &module->song->instruments[instrument];
}

// Rows of pattern `pattern` of the player's song; 0 for no such pattern.
int32_t rows_of(const XmModule* module, int32_t pattern) {
  if (!module || !module->song->patterns || pattern < 0 || pattern >= module->song->num_patterns_alloc) return 0;
  return module->song->patterns[pattern].num_rows;
}

}  // namespace

}  // namespace xmplayer

using namespace xmplayer;

extern "C" int32_t xm_order_pattern(const XmModule* module, int32_t order) {
  if (!module || order < 0 || order >= module->song->song_length) return -1;
  return module->song->order_table[order];
}

extern "C" int32_t xm_pattern_rows(const XmModule* module, int32_t pattern) { return rows_of(module, pattern); }

extern "C" int32_t xm_get_cell(const XmModule* module, int32_t pattern, int32_t row, int32_t channel, XmCell* cell) {
  if (!cell || channel < 0 || !module || channel >= module->song->num_channels || row < 0 ||
      row >= rows_of(module, pattern))
    return 0;
  const Pattern& p = module->song->patterns[pattern];
  if (!p.cells) {
    *cell = XmCell{};
    return 1;
  }
  const Cell& n = p.cells[static_cast<size_t>(row) * static_cast<size_t>(module->song->num_channels) +
                          static_cast<size_t>(channel)];
  cell->note = n.note;
  cell->instrument = n.instrument;
  cell->volume = n.volume;
  cell->effect = n.effect;
  cell->param = n.param;
  return 1;
}

extern "C" int32_t xm_instrument_name(const XmModule* module, int32_t instrument, char name[23]) {
  const Instrument* ins = instrument_at(module, instrument);
  if (!ins || !name) return 0;
  std::memcpy(name, ins->name, 22);
  name[22] = '\0';
  return 1;
}

extern "C" int32_t xm_instrument_samples(const XmModule* module, int32_t instrument) {
  const Instrument* ins = instrument_at(module, instrument);
  return ins ? ins->num_samples : 0;
}

extern "C" int32_t xm_sample_name(const XmModule* module, int32_t instrument, int32_t sample, char name[23]) {
  const Instrument* ins = instrument_at(module, instrument);
  if (!ins || !name || sample < 0 || sample >= ins->num_samples) return 0;
  std::memcpy(name, ins->samples[sample]->name, 22);
  name[22] = '\0';
  return 1;
}
