// xm_records.cpp — the two program-wide substitute records. All-zero, never
// allocated, freed or written: no module may change them.
#include "load/xm_records.h"

XmSample xm_silent_sample = {};
XmInstrument xm_empty_instrument = {};
