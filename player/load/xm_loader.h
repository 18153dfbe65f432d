// xm_loader.h — the XM parser and module release. Builds the records of
// load/xm_records.h from a file read through the stream reader; nothing else
// in the player reads the file.
#pragma once
#include "load/xm_records.h"
#include "load/stream_reader.h"

// Fills a zero-filled module from an open reader: 1 for a complete parse, 0
// for a failed one. Neither opens nor closes the reader; on failure what it
// allocated stays attached to the module for xm_free. Sets the reason that
// xm_load_error() reports.
int xm_parse_module(XmModule* module, StreamReader* reader);

// Records the reason of the current load (thread-local).
void xm_set_load_error(int code);
