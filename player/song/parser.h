// parser.h — the XM parser and the song's release. Builds the records of
// song/records.h from a file read through the byte reader; nothing else in
// the player reads the file.
#pragma once
#include "song/byte_reader.h"
#include "song/records.h"

namespace xmplayer {

// Fills a zero-filled song from an open reader: 1 for a complete parse, 0
// for a failed one. Neither opens nor closes the reader; on failure what it
// allocated stays attached to the song for release_song. Sets the reason
// that xm_load_error() reports.
int parse_song(Song* song, ByteReader* reader);

// The song of an open reader (closed here in every case), or null with the
// reason recorded.
Song* load_song(ByteReader* reader, XmSampleLoader sample_loader);

// Frees what the song owns and the song; tolerates every partly built state
// (counts are set before the arrays they describe are filled, and every
// array starts zero-filled). Null is ignored.
void release_song(Song* song);

// Records the reason of the current load (per thread).
void set_load_error(int code);

}  // namespace xmplayer
