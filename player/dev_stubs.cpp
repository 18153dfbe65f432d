// dev_stubs.cpp — TEMPORARY weak placeholders so that the tree links while
// its parts are written in parallel. Every real definition overrides its
// placeholder. This file is deleted once every part exists.
#include "xm_player.h"
#include "load/xm_loader.h"
#include "replay/xm_clock.h"
#include "replay/xm_row.h"
#include "replay/xm_tick_effects.h"
#include "replay/xm_pitch.h"
#include "replay/xm_modulators.h"
#include "replay/xm_envelope.h"
#include "replay/xm_voice_update.h"
#include "mix/mix_voice.h"
#include "output/audio_device.h"
#include "output/playback.h"

// A weak definition gives way at link time to an ordinary one of the same symbol, and is used when
// there is none. The extern "C" entries match by name alone; for the C++ ones the parameter types
// and namespace are part of the symbol, so a signature here must follow its declaration exactly or
// both definitions stay in the program side by side.
#define WEAK __attribute__((weak))

extern "C" {
// Zero is the failure answer of xm_audio_open, so a caller that checks it stops here.
WEAK int32_t xm_audio_open(int32_t, int32_t) { return 0; }
WEAK void xm_audio_close(void) {}
WEAK XmModule* xm_load(const char*, XmSampleLoader) { return nullptr; }
WEAK int32_t xm_free(XmModule*) { return 0; }
// Pairs with the null from xm_load: a caller that asks for the reason gets an error code rather
// than success.
WEAK int32_t xm_load_error(void) { return XM_LOAD_OPEN_FAILED; }
WEAK const char* xm_load_error_text(int32_t) { return "not implemented"; }
WEAK int32_t xm_play(XmModule*) { return 0; }
WEAK int32_t xm_stop(XmModule*) { return 0; }
WEAK int32_t xm_get_order(XmModule*) { return 0; }
WEAK int32_t xm_get_row(XmModule*) { return 0; }
WEAK int32_t xm_get_time_ms(XmModule*) { return 0; }
WEAK int32_t xm_render_begin(XmModule*, int32_t) { return 0; }
// Reports 0 and leaves the sample buffer as the caller passed it.
WEAK int32_t xm_render(XmModule*, int16_t*, int32_t) { return 0; }
WEAK int32_t xm_render_end(XmModule*) { return 0; }
}

WEAK int xm_parse_module(XmModule*, StreamReader*) { return 0; }
WEAK void xm_set_load_error(int) {}
WEAK void xm_tick(XmModule*) {}
WEAK void xm_set_bpm(XmModule*, int32_t) {}
WEAK void xm_reset_play_state(XmModule*) {}
WEAK void xm_reset_channels(XmModule*) {}
// The result goes out through the pointer, so it is written even here; otherwise the caller would
// read an unset variable. The pointer must not be null.
WEAK void xm_process_row(XmModule*, int32_t* loop_target) { *loop_target = -1; }
WEAK void xm_volume_column(XmChannel*, uint8_t) {}
WEAK void xm_channel_instrument_reset(XmChannel*, const XmSample*) {}
WEAK const XmNote* xm_row_cells(const XmModule*) { return nullptr; }
// Neither output pointer is written: the caller keeps whatever it set before the call.
WEAK void xm_channel_lookup(const XmModule*, const XmChannel*, const XmInstrument**, XmSample**) {}
WEAK void xm_process_tick(XmModule*) {}
WEAK int32_t xm_amiga_period(int32_t, int32_t) { return 0; }
WEAK int32_t xm_linear_period(uint8_t, int32_t) { return 0; }
WEAK void xm_tone_portamento(XmChannel*) {}
WEAK void xm_vibrato(XmChannel*) {}
WEAK void xm_vibrato_advance(XmChannel*) {}
WEAK void xm_auto_vibrato(XmChannel*, const XmInstrument*) {}
WEAK void xm_tremolo(XmChannel*) {}
WEAK void xm_tremor(XmChannel*) {}
WEAK int32_t xm_wave_amplitude(int32_t, int32_t) { return 0; }
WEAK int32_t xm_auto_vibrato_shape(int32_t, int32_t) { return 0; }
WEAK void xm_envelope_step(XmChannel*, int32_t*, int32_t*, uint8_t, uint8_t, const XmEnvelopePoint*,
                           uint8_t, uint8_t, uint8_t, int32_t*, int32_t*, uint8_t*, int32_t*, uint8_t) {}
WEAK void xm_volume_envelope_step(XmChannel*, const XmInstrument*) {}
WEAK void xm_panning_envelope_step(XmChannel*, const XmInstrument*) {}
WEAK void xm_envelope_set_position(XmChannel*, const XmInstrument*, int32_t) {}
WEAK void xm_fadeout_step(XmChannel*, const XmInstrument*) {}
WEAK void xm_update_voice(XmChannel*, XmSample*, const XmModule*) {}
// The mixing placeholders leave their buffers untouched, so what is heard or compared afterwards
// is the caller's earlier content, not silence.
WEAK void mix_voice(MixVoice*, float*, int32_t) {}
WEAK void mix_block(float*, int32_t) {}
WEAK void mix_to_pcm16(int16_t*, const float*, int32_t) {}
WEAK void render_block(void) {}

namespace {
// Refusing to open without calling audio_device_refuse_rate makes xm_audio_open report
// XM_AUDIO_NO_DEVICE.
int stub_open(int32_t) { return 0; }
int stub_start(const int16_t*, uint32_t) { return 0; }
uint32_t stub_position(void) { return 0; }
void stub_nothing(void) {}
}  // namespace
// A const object at namespace scope is local to its file by default; extern gives it the external
// linkage that a weak symbol needs. Six initialisers are given, with stub_nothing serving as both
// reset and close; the failed member after them becomes null, which xm_audio_failed tests before
// calling it.
WEAK extern const AudioDeviceOps audio_device_platform = {"stub", stub_open, stub_start, stub_position,
                                                          stub_nothing, stub_nothing};
WEAK extern const AudioDeviceOps audio_device_virtual = {"stub", stub_open, stub_start, stub_position,
                                                         stub_nothing, stub_nothing};
