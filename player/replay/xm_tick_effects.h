// xm_tick_effects.h — the per-tick effects, for every tick of a row but the first.
#pragma once
#include "load/xm_records.h"

void xm_process_tick(XmModule* module);
