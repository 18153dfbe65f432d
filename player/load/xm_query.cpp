// xm_query.cpp — what a loaded module holds, for programs that show it: the
// pattern of each order, the cells of the patterns, the instrument and
// sample names. Reads only what xm_load wrote (never a playback field), so
// it may run while the module plays.
#include <cstring>

#include "load/xm_records.h"
#include "xm_player.h"

namespace {

const XmInstrument* instrument_at(const XmModule* module, int32_t instrument) {
  if (!module || !module->instruments || instrument < 0 || instrument >= module->num_instruments) return nullptr;
  return &module->instruments[instrument];
}

}  // namespace

extern "C" int32_t xm_order_pattern(const XmModule* module, int32_t order) {
  if (!module || order < 0 || order >= module->song_length) return -1;
  return module->order_table[order];
}

extern "C" int32_t xm_pattern_rows(const XmModule* module, int32_t pattern) {
  if (!module || !module->patterns || pattern < 0 || pattern >= module->num_patterns_alloc) return 0;
  return module->patterns[pattern].num_rows;
}

extern "C" int32_t xm_get_cell(const XmModule* module, int32_t pattern, int32_t row, int32_t channel, XmCell* cell) {
  if (!cell || channel < 0 || !module || channel >= module->num_channels || row < 0 ||
      row >= xm_pattern_rows(module, pattern))
    return 0;
  const XmPattern& p = module->patterns[pattern];
  if (!p.notes) {
    *cell = XmCell{};
    return 1;
  }
  const XmNote& n =
      p.notes[static_cast<size_t>(row) * static_cast<size_t>(module->num_channels) + static_cast<size_t>(channel)];
  cell->note = n.note;
  cell->instrument = n.instrument;
  cell->volume = n.volume;
  cell->effect = n.effect;
  cell->param = n.param;
  return 1;
}

extern "C" int32_t xm_instrument_name(const XmModule* module, int32_t instrument, char name[23]) {
  const XmInstrument* ins = instrument_at(module, instrument);
  if (!ins || !name) return 0;
  std::memcpy(name, ins->name, 22);
  name[22] = '\0';
  return 1;
}

extern "C" int32_t xm_instrument_samples(const XmModule* module, int32_t instrument) {
  const XmInstrument* ins = instrument_at(module, instrument);
  return ins ? ins->num_samples : 0;
}

extern "C" int32_t xm_sample_name(const XmModule* module, int32_t instrument, int32_t sample, char name[23]) {
  const XmInstrument* ins = instrument_at(module, instrument);
  if (!ins || !name || sample < 0 || sample >= ins->num_samples) return 0;
  std::memcpy(name, ins->samples[sample]->name, 22);
  name[22] = '\0';
  return 1;
}
