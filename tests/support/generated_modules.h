// generated_modules.h — a fixed set of small modules built by the XM writer
// from seeds, for whole-song reference renders. Together they reach every
// effect and Exy sub-command, every volume-column command, volume and
// panning envelopes with sustain and loops, auto-vibrato, sample loops of
// every kind (down to one and two values, with steps longer than the loop),
// 8- and 16-bit samples, linear and Amiga periods and the pitch extremes.
// A seed always builds the same bytes: the generator uses its own integer
// random source (no library distribution, whose results differ between
// standard libraries).
#pragma once
#include <cstdint>

#include "tools/xm_writer/xm_writer.h"

// Seeds 0 .. GENERATED_MODULE_COUNT - 1.
constexpr int GENERATED_MODULE_COUNT = 320;

xmw::Module generated_module(uint32_t seed);

// Frames rendered of a generated module at `rate`: the song's pass, at most
// GENERATED_MAX_SECONDS.
constexpr int GENERATED_MAX_SECONDS = 3;
