// main.cpp — xmplay: plays XM files one after another through the default
// output device (each once to its song's end, or --loop), renders one
// offline to raw PCM, WAV or an encoded format (-o) or many to a file each
// (--render), or describes them (--info).
// Everything it knows of the player is the public header.
#include <cstdio>
#include <string>

#include "commands.h"
#include "module_file.h"
#include "options.h"
#include "sound_encoder.h"

void fail(const std::string& message) {
  std::fflush(stdout);  // after a status line, not in the middle of it
  std::fprintf(stderr, "xmplay: %s\n", message.c_str());
}

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parse_options(argc, argv, options, error)) {
    fail(error);
    return EXIT_USAGE;
  }
  if (options.help) {
    std::fputs(usage_text(), stdout);
    return EXIT_OK;
  }
  if (options.version) {
    std::fputs(version_text(), stdout);
    return EXIT_OK;
  }
  if ((options.batch || !options.output.empty()) && format_is_encoded(options.format) && !encoder_available()) {
    fail(std::string(format_label(options.format)) + ": " + NO_ENCODER_TEXT);
    return EXIT_FAILED;
  }
  install_stdio_callbacks();
  if (options.info) return run_info(options);
  if (options.batch) return run_batch(options);
  return options.output.empty() ? run_play(options) : run_render(options);
}
