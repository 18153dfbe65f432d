// info.cpp — xmplay --info: what each file declares and how long its song
// plays (the dry run of xm_song_frames at the chosen rate).
#include <cstdio>
#include <string>

#include "commands.h"
#include "module_file.h"
#include "status.h"
#include "xm_player.h"

namespace {

void print_info(const std::string& path, XmModule* module, const ModuleTexts& texts, const Options& options) {
  XmModuleInfo info{};
  xm_module_info(module, &info);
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
    const int first = static_cast<int>(info.instruments - info.missing_instruments) + 1;
    const int last = static_cast<int>(info.instruments);
    if (first == last)
      std::printf("  warning       the file is cut short: instrument %d (the last) is missing and plays empty\n",
                  first);
    else
      std::printf("  warning       the file is cut short: instruments %d to %d are missing and play empty\n", first,
                  last);
  }
  if (frames <= 0) {
    std::printf("  duration      unknown (out of memory)\n");
  } else if (frames >= int64_t{XM_SONG_MAX_SECONDS} * options.rate) {
    std::printf("  duration      %s or more (the song does not come back to a row it played)\n",
                format_duration(frames, options.rate).c_str());
  } else {
    std::printf("  duration      %s (%lld frames at %d Hz)\n", format_duration(frames, options.rate).c_str(),
                static_cast<long long>(frames), static_cast<int>(options.rate));
  }
}

}  // namespace

int run_info(const Options& options) {
  bool failed = false;
  bool first = true;
  for (const std::string& path : options.inputs) {
    std::string error;
    ModuleTexts texts;
    XmModule* module = load_module_file(path, error, &texts);
    if (!module) {
      fail(error);
      failed = true;
      continue;
    }
    if (!first) std::printf("\n");
    first = false;
    print_info(path, module, texts, options);
    std::fflush(stdout);
    xm_free(module);
  }
  return failed ? EXIT_FAILED : EXIT_OK;
}
