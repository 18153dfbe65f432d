// output_format.h — the kinds of file xmplay renders to: raw PCM and WAV
// (its own writers, always there), and FLAC, Ogg Vorbis, Ogg Opus and AIFF
// (encoded through libsndfile, in builds that have it: XM_SNDFILE). Every
// one holds 16-bit stereo at the render's rate; FLAC and AIFF keep the
// render's values exactly, Vorbis and Opus are lossy.
#pragma once
#include <cstdint>
#include <string>

enum class OutputFormat { raw, wav, flac, vorbis, opus, aiff };

// The names --format takes: "raw", "wav", "flac", "ogg" (or "vorbis"),
// "opus", "aiff" (any case). False for any other name.
bool parse_format_name(const std::string& name, OutputFormat& format);
// The format a file name asks for by its extension (any case): .wav, .flac,
// .ogg or .oga, .opus, .aiff or .aif; raw for any other name and for "-".
OutputFormat format_of_name(const std::string& name);
// The extension batch rendering gives its files: ".wav", ".flac", ".ogg",
// ".opus", ".aiff", ".raw".
const char* format_extension(OutputFormat format);
// How messages name the format: "raw PCM", "WAV", "FLAC", "Ogg Vorbis",
// "Ogg Opus", "AIFF".
const char* format_label(OutputFormat format);
// True for the formats libsndfile encodes.
bool format_is_encoded(OutputFormat format);

// Opus codes only at 8, 12, 16, 24 and 48 kHz; without --rate, Opus is
// rendered at OPUS_DEFAULT_RATE.
constexpr int32_t OPUS_DEFAULT_RATE = 48000;
bool opus_takes_rate(int32_t rate);
