// render.cpp — xmplay -o: the offline render of one file to raw PCM or a
// WAV file, to the song's end (cut at the exact frame, as xm_song_frames
// counts it) or after --frames / --seconds if that comes first; with --loop
// for --frames / --seconds, or without end to standard output. A progress
// bar on standard error when that is a terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "module_file.h"
#include "pcm_output.h"
#include "status.h"
#include "terminal.h"
#include "xm_player.h"

namespace {

constexpr int32_t RENDER_CHUNK_FRAMES = 4096;
constexpr int PROGRESS_CELLS = 30;

void show_progress(const std::string& name, int64_t done, int64_t total, int32_t rate) {
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  std::fprintf(stderr, "\r%s [%s] %3d%%  %s / %s", fit_text(name, 24).c_str(),
               progress_bar(done, total, PROGRESS_CELLS).c_str(), percent, format_clock(done, rate).c_str(),
               format_clock(total, rate).c_str());
  std::fflush(stderr);
}

}  // namespace

int run_render(const Options& options) {
  const std::string& path = options.inputs.front();
  std::string error;
  // Refused at once, before the load and the measure of a long song.
  bool direct = false;
  if (!pcm_check_destination(options.output, path, options.force, direct, error)) {
    fail(error);
    return EXIT_FAILED;
  }
  XmModule* module = load_module_file(path, error);
  if (!module) {
    fail(error);
    return EXIT_FAILED;
  }
  if (options.ft2 && !xm_set_reading(module, XM_READING_FT2)) {
    fail(display_name(path) + ": " + NO_FT2_TEXT);
    xm_free(module);
    return EXIT_FAILED;
  }
  // The end in song frames: the song's (times --repeat), or endless
  // (--loop, to standard output).
  int64_t end = -1;
  if (options.repeat > 0) {
    const int64_t song = xm_song_frames(module, options.rate);
    if (song <= 0) {
      fail(display_name(path) + ": cannot measure the song (out of memory)");
      xm_free(module);
      return EXIT_FAILED;
    }
    end = song * options.repeat;
  }
  // --mute and --solo hold from the first block rendered.
  XmModuleInfo info{};
  xm_module_info(module, &info);
  for (int32_t c = 0; c < info.channels && c < 64; ++c)
    xm_set_channel_mute(module, c, static_cast<int32_t>((options.muted >> c) & 1));
  if (!xm_render_begin(module, options.rate)) {
    fail(display_name(path) + ": cannot start rendering (out of memory)");
    xm_free(module);
    return EXIT_FAILED;
  }
  // The start: --seek's frame or the first frame of --start-order, exact
  // (what follows is the straight render's bytes from there on).
  int64_t start = options.seek > 0 ? options.seek : 0;
  if (options.start_order >= 0) {
    start = xm_order_row_frame(module, options.start_order, 0);
    if (start < 0) {
      fail(display_name(path) + ": the song does not reach order " + std::to_string(options.start_order));
      xm_render_end(module);
      xm_free(module);
      return EXIT_FAILED;
    }
  }
  if (start > 0 && !xm_seek_frame(module, start)) {
    fail(display_name(path) + ": cannot seek (out of memory)");
    xm_render_end(module);
    xm_free(module);
    return EXIT_FAILED;
  }
  // The frames to hand out: from the start to the end, or --frames /
  // --seconds of them if that ends sooner.
  int64_t frames = options.frames;
  if (end >= 0) {
    const int64_t left = end > start ? end - start : 0;
    if (frames < 0 || frames > left) frames = left;
  }
  PcmOutput out;
  // An endless render has no frame count for a WAV header; it goes to
  // standard output as raw PCM only (the options make sure of that).
  if (!pcm_open(out, options.output, path, options.force, frames < 0 ? 0 : frames, options.rate, error)) {
    fail(error);
    std::string ignored;
    pcm_close(out, false, ignored);
    xm_render_end(module);
    xm_free(module);
    return EXIT_FAILED;
  }
  const bool progress = !options.quiet && frames >= 0 && terminal_stderr_is_tty();
  const std::string name = file_name_of(path);
  std::vector<int16_t> pcm(static_cast<size_t>(RENDER_CHUNK_FRAMES) * 2);
  bool ok = true;
  int last_percent = -1;
  if (progress) show_progress(name, 0, frames, options.rate);
  for (int64_t done = 0; ok && (frames < 0 || done < frames);) {
    const int64_t left = frames < 0 ? RENDER_CHUNK_FRAMES : frames - done;
    const int32_t n = left < RENDER_CHUNK_FRAMES ? static_cast<int32_t>(left) : RENDER_CHUNK_FRAMES;
    ok = xm_render(module, pcm.data(), n) == n && pcm_write(out, pcm.data(), n, error);
    done += n;
    if (progress) {
      const int percent = static_cast<int>(done * 100 / (frames > 0 ? frames : 1));
      if (percent != last_percent || done == frames) show_progress(name, done, frames, options.rate);
      last_percent = percent;
    }
  }
  if (progress) std::fputc('\n', stderr);
  xm_render_end(module);
  xm_free(module);
  if (!pcm_close(out, ok, error) || !ok) {
    fail(error.empty() ? options.output + ": rendering failed" : error);
    return EXIT_FAILED;
  }
  return EXIT_OK;
}
