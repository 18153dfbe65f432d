// info.cpp — xmplay --info: what each file declares, the names of its
// instruments and samples (where musicians write their messages), the
// reading it is described in (standard, or FT2 with --ft2) and how long its
// song plays in that reading (the dry run of xm_song_frames at the chosen
// rate); with --json the same as one JSON array for scripts.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "module_file.h"
#include "sound_options.h"
#include "module_text.h"
#include "status.h"
#include "xm_player.h"

namespace {

// Both the instrument and the sample names are read at this length. The buffer in names_of is one
// byte longer than what header_text is told to read.
constexpr int NAME_BYTES = 22;

// The samples vector has one entry for each sample, nameless ones included as empty strings, so
// entry s belongs to sample s and the printed numbers can be taken from the index.
struct InstrumentNames {
  std::string name;
  std::vector<std::string> samples;
};

// Shared by the text and the JSON output, which differ only in the charset they pass. The list has
// one entry per instrument in module order, even for an instrument with neither name nor samples.
std::vector<InstrumentNames> names_of(XmModule* module, int32_t instruments, TextCharset charset) {
  std::vector<InstrumentNames> list;
  // One buffer serves every name in turn; it is read only after a call that reported success, so
  // an earlier name cannot show up under a later number.
  char raw[NAME_BYTES + 1];
  for (int32_t i = 0; i < instruments; ++i) {
    InstrumentNames in;
    if (xm_instrument_name(module, i, raw))
      in.name = header_text(reinterpret_cast<const uint8_t*>(raw), NAME_BYTES, charset);
    const int32_t samples = xm_instrument_samples(module, i);
    for (int32_t s = 0; s < samples; ++s) {
      std::string name;
      if (xm_sample_name(module, i, s, raw))
        name = header_text(reinterpret_cast<const uint8_t*>(raw), NAME_BYTES, charset);
      // Pushed even when empty: leaving it out would shift the numbers of the samples after it.
      in.samples.push_back(name);
    }
    list.push_back(in);
  }
  return list;
}

void print_info(const std::string& path, XmModule* module, const ModuleTexts& texts, const Options& options) {
  XmModuleInfo info{};
  xm_module_info(module, &info);
  // Measured in the reading already set on the module, so run_info has to apply the options before
  // it calls this.
  const int64_t frames = xm_song_frames(module, options.rate);

  std::printf("%s\n", display_name(path).c_str());
  std::printf("  name          %s\n", texts.name.empty() ? "(none)" : texts.name.c_str());
  std::printf("  tracker       %s (format %d.%02d)\n", texts.tracker.c_str(), texts.version_major, texts.version_minor);
  std::printf("  channels      %d\n", static_cast<int>(info.channels));
  std::printf("  patterns      %d\n", static_cast<int>(info.patterns));
  std::printf("  instruments   %d\n", static_cast<int>(info.instruments));
  std::printf("  samples       %d\n", static_cast<int>(info.samples));
  std::printf("  frequencies   %s\n", info.linear_frequencies ? "linear" : "Amiga");
  std::printf("  speed, BPM    %d, %d\n", static_cast<int>(info.speed), static_cast<int>(info.bpm));
  std::printf("  song length   %d orders, restart at %d\n", static_cast<int>(info.song_length),
              static_cast<int>(info.restart_position));
  if (info.missing_instruments > 0) {
    // The missing instruments are the last ones of the declared count: with 10 declared and 3
    // missing, first is 8 and last is 10; with 1 missing both are 10 and the singular text is
    // used.
    const int first = static_cast<int>(info.instruments - info.missing_instruments) + 1;
    const int last = static_cast<int>(info.instruments);
    if (first == last)
      std::printf("  warning       the file is cut short: instrument %d (the last) is missing and plays empty\n",
                  first);
    else
      std::printf("  warning       the file is cut short: instruments %d to %d are missing and play empty\n", first,
                  last);
  }
  std::printf("  interpolation %s\n", interpolation_name(xm_get_interpolation(module)));
  std::printf("  stereo        %s\n", stereo_text(module).c_str());
  std::printf("  gain          %s\n", gain_text(module).c_str());
  std::printf("  reading       %s\n", xm_get_reading(module) == XM_READING_FT2 ? "FastTracker 2" : "standard");
  // Zero or less means that no length was found, so this is tested before the two cases that
  // format it. The limit in the next case is multiplied in 64 bits, as seconds times rate can
  // outgrow 32.
  if (frames <= 0) {
    std::printf("  duration      unknown (out of memory)\n");
  } else if (frames >= int64_t{XM_SONG_MAX_SECONDS} * options.rate) {
    std::printf("  duration      %s or more (the song does not come back to a row it played)\n",
                format_duration(frames, options.rate).c_str());
  } else {
    std::printf("  duration      %s (%lld frames at %d Hz)\n", format_duration(frames, options.rate).c_str(),
                static_cast<long long>(frames), static_cast<int>(options.rate));
  }
  // The names, instrument by instrument (1-based, as trackers count), its
  // samples below it; an instrument without a name or samples shows as its
  // number alone, so that a message's blank lines stay where they are.
  const std::vector<InstrumentNames> names = names_of(module, info.instruments, texts.charset);
  if (!names.empty()) std::printf("  instrument and sample names:\n");
  for (size_t i = 0; i < names.size(); ++i) {
    std::printf("  %3d%s%s\n", static_cast<int>(i + 1), names[i].name.empty() ? "" : "  ", names[i].name.c_str());
    // Nameless samples are skipped but still counted: names "a", "" and "b" print as 1 and 3.
    for (size_t s = 0; s < names[i].samples.size(); ++s)
      if (!names[i].samples[s].empty())
        std::printf("       %2d  %s\n", static_cast<int>(s + 1), names[i].samples[s].c_str());
  }
}

// A JSON string: UTF-8 as it is, the quote, backslash and control
// characters escaped.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned char so that UTF-8 bytes from 0x80 up do not turn negative where char is
  // signed, which would send them into the control character branch.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\u%04x", c);
      out += escape;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// Returns one object indented for the array, without a comma or newline after it; run_info writes
// those. The texts come from the UTF-8 members of ModuleTexts, not from the ones print_info shows.
std::string json_info(const std::string& path, XmModule* module, const ModuleTexts& texts, const Options& options) {
  XmModuleInfo info{};
  xm_module_info(module, &info);
  const int64_t frames = xm_song_frames(module, options.rate);
  const auto number = [](int64_t v) { return std::to_string(v); };
  std::string j = "  {\n";
  j += "    \"file\": " + json_string(display_name(path)) + ",\n";
  j += "    \"name\": " + json_string(texts.name_utf8) + ",\n";
  j += "    \"tracker\": " + json_string(texts.tracker_utf8) + ",\n";
  // Written as a string because the minor version has two digits: 1 and 4 give "1.04", and as a
  // JSON number 1.10 would be read as 1.1.
  char format[16];
  std::snprintf(format, sizeof(format), "%d.%02d", texts.version_major, texts.version_minor);
  j += "    \"format\": " + json_string(format) + ",\n";
  j += "    \"channels\": " + number(info.channels) + ",\n";
  j += "    \"patterns\": " + number(info.patterns) + ",\n";
  j += "    \"instruments\": " + number(info.instruments) + ",\n";
  j += "    \"samples\": " + number(info.samples) + ",\n";
  j += "    \"missing_instruments\": " + number(info.missing_instruments) + ",\n";
  j += std::string("    \"frequencies\": ") + (info.linear_frequencies ? "\"linear\"" : "\"amiga\"") + ",\n";
  j += "    \"speed\": " + number(info.speed) + ",\n";
  j += "    \"bpm\": " + number(info.bpm) + ",\n";
  j += "    \"song_length\": " + number(info.song_length) + ",\n";
  j += "    \"restart_position\": " + number(info.restart_position) + ",\n";
  std::string orders;
  // The comma goes before every order except the first, so a song of no orders gives an empty
  // array.
  for (int32_t o = 0; o < info.song_length; ++o) orders += (o ? ", " : "") + number(xm_order_pattern(module, o));
  j += "    \"orders\": [" + orders + "],\n";
  j += std::string("    \"reading\": ") + (xm_get_reading(module) == XM_READING_FT2 ? "\"ft2\"" : "\"standard\"") +
       ",\n";
  j += std::string("    \"interpolation\": \"") + interpolation_name(xm_get_interpolation(module)) + "\",\n";
  j += "    \"stereo_separation\": " + number(xm_get_stereo_separation(module)) + ",\n";
  char gain[24];
  std::snprintf(gain, sizeof gain, "%.1f", static_cast<double>(xm_get_gain_db(module)));
  j += std::string("    \"gain_db\": ") + gain + ",\n";
  j += "    \"rate\": " + number(options.rate) + ",\n";
  // An unknown length is null here and in duration_ms, so that a script cannot take it for a song
  // of zero length.
  j += "    \"frames\": " + (frames > 0 ? number(frames) : std::string("null")) + ",\n";
  // Whole seconds and the remainder are converted apart, which avoids multiplying the full frame
  // count by 1000. At 48000 Hz, 100000 frames give 2 * 1000 + 4000 * 1000 / 48000 = 2083, rounded
  // down.
  j += "    \"duration_ms\": " +
       (frames > 0 ? number(frames / options.rate * 1000 + frames % options.rate * 1000 / options.rate)
                   : std::string("null")) +
       ",\n";
  // The same limit as the "or more" case of print_info: when true, frames and duration_ms are a
  // lower bound and not the song's length.
  j += std::string("    \"duration_capped\": ") +
       (frames >= int64_t{XM_SONG_MAX_SECONDS} * options.rate ? "true" : "false") + ",\n";
  j += "    \"instrument_list\": [";
  const std::vector<InstrumentNames> names = names_of(module, info.instruments, texts.utf8_charset);
  for (size_t i = 0; i < names.size(); ++i) {
    j += i ? ",\n" : "\n";
    j += "      {\"number\": " + number(static_cast<int64_t>(i + 1)) + ", \"name\": " + json_string(names[i].name) +
         ", \"samples\": [";
    // Unlike the text output, nameless samples are listed too, with an empty name.
    for (size_t s = 0; s < names[i].samples.size(); ++s)
      j += (s ? ", " : "") + std::string("{\"number\": ") + number(static_cast<int64_t>(s + 1)) +
           ", \"name\": " + json_string(names[i].samples[s]) + "}";
    j += "]}";
  }
  j += names.empty() ? "]\n" : "\n    ]\n";
  return j + "  }";
}

}  // namespace

// A file that fails is reported and skipped, and the rest are still described; one failure is
// enough for EXIT_FAILED. Each loaded module belongs to this loop and is freed on every way out of
// it.
int run_info(const Options& options) {
  bool failed = false;
  // Stays true until a file has been described, not merely tried, so a failed first file leaves no
  // stray comma or blank line.
  bool first = true;
  if (options.json) std::printf("[\n");
  for (const std::string& path : options.inputs) {
    std::string error;
    ModuleTexts texts;
    XmModule* module = load_module_file(path, error, &texts);
    if (!module) {
      fail(error);
      failed = true;
      continue;
    }
    // The duration is measured in the reading the file would play in.
    if (options.ft2 && !xm_set_reading(module, XM_READING_FT2)) {
      // A refused reading fails the file, since going on would describe it in a reading other than
      // the one asked for.
      fail(display_name(path) + ": " + NO_FT2_TEXT);
      xm_free(module);
      failed = true;
      continue;
    }
    // This and the sound options are set before anything is printed, because both outputs read the
    // values back from the module.
    if (!xm_set_interpolation(module, options.interpolation)) {
      fail(display_name(path) + ": " + NO_INTERPOLATION_TEXT);
      xm_free(module);
      failed = true;
      continue;
    }
    if (!apply_sound_options(module, options, path, error)) {
      fail(error);
      xm_free(module);
      failed = true;
      continue;
    }
    if (options.json) {
      // The separator comes before an entry, because after one it is not yet known whether another
      // file will load.
      std::printf("%s%s", first ? "" : ",\n", json_info(path, module, texts, options).c_str());
    } else {
      if (!first) std::printf("\n");
      print_info(path, module, texts, options);
    }
    first = false;
    // Pushes each description out before the next file is tried, so that a later failure on
    // standard error does not overtake it.
    std::fflush(stdout);
    xm_free(module);
  }
  // With no file described this closes the array right after its opening line, which is still
  // valid JSON.
  if (options.json) std::printf("%s]\n", first ? "" : "\n");
  return failed ? EXIT_FAILED : EXIT_OK;
}
