// render.cpp — xmplay -o: the offline render of one file to raw PCM, a WAV
// file or an encoded format, to the song's end (cut at the exact frame, as
// xm_song_frames counts it) or after --frames / --seconds if that comes
// first; with --loop for --frames / --seconds, or without end to standard
// output. A progress bar on standard error when that is a terminal.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "module_file.h"
#include "sound_options.h"
#include "pcm_output.h"
#include "render_file.h"
#include "status.h"
#include "terminal.h"
#include "xm_player.h"

namespace {

constexpr int32_t RENDER_CHUNK_FRAMES = 4096;
constexpr int PROGRESS_CELLS = 30;

// The progress bar of -o: redrawn at each whole percent.
class ProgressBar : public RenderWatch {
 public:
  ProgressBar(std::string name, int32_t rate) : name_(std::move(name)), rate_(rate) {}
  ~ProgressBar() override {
    if (frames_ >= 0) std::fputc('\n', stderr);
  }
  void begin(int64_t frames) override {
    frames_ = frames;
    if (frames_ >= 0) show(0);
  }
  void advance(int64_t done) override {
    if (frames_ < 0) return;
    const int percent = static_cast<int>(done * 100 / (frames_ > 0 ? frames_ : 1));
    if (percent != last_percent_ || done == frames_) show(done);
    last_percent_ = percent;
  }

 private:
  void show(int64_t done) {
    const int percent = frames_ > 0 ? static_cast<int>(done * 100 / frames_) : 100;
    std::fprintf(stderr, "\r%s [%s] %3d%%  %s / %s", fit_text(name_, 24).c_str(),
                 progress_bar(done, frames_, PROGRESS_CELLS).c_str(), percent, format_clock(done, rate_).c_str(),
                 format_clock(frames_, rate_).c_str());
    std::fflush(stderr);
  }
  std::string name_;
  int32_t rate_;
  int64_t frames_ = -1;
  int last_percent_ = -1;
};

// A loaded module and its offline render, released on every way out.
struct Rendering {
  XmModule* module = nullptr;
  bool rendering = false;
  ~Rendering() {
    if (rendering) xm_render_end(module);
    xm_free(module);
  }
};

}  // namespace

bool render_file(const Options& options, const std::string& path, const std::string& output, RenderWatch* watch,
                 std::string& error) {
  // Refused at once, before the load and the measure of a long song.
  bool direct = false;
  if (!pcm_check_destination(output, path, options.force, direct, error)) return false;
  ModuleTexts texts;
  Rendering r;
  r.module = load_module_file(path, error, &texts);
  if (!r.module) return false;
  XmModule* module = r.module;
  if (options.ft2 && !xm_set_reading(module, XM_READING_FT2)) {
    error = display_name(path) + ": " + NO_FT2_TEXT;
    return false;
  }
  if (!xm_set_interpolation(module, options.interpolation)) {
    error = display_name(path) + ": " + NO_INTERPOLATION_TEXT;
    return false;
  }
  if (!apply_sound_options(module, options, path, error)) return false;
  // The end in song frames: the song's (times --repeat), or endless
  // (--loop, to standard output).
  int64_t end = -1;
  if (options.repeat > 0) {
    const int64_t song = xm_song_frames(module, options.rate);
    if (song <= 0) {
      error = display_name(path) + ": cannot measure the song (out of memory)";
      return false;
    }
    end = song * options.repeat;
  }
  // --mute and --solo hold from the first block rendered.
  XmModuleInfo info{};
  xm_module_info(module, &info);
  for (int32_t c = 0; c < info.channels && c < 64; ++c)
    xm_set_channel_mute(module, c, static_cast<int32_t>((options.muted >> c) & 1));
  if (!xm_render_begin(module, options.rate)) {
    error = display_name(path) + ": cannot start rendering (out of memory)";
    return false;
  }
  r.rendering = true;
  // The start: --seek's frame or the first frame of --start-order, exact
  // (what follows is the straight render's bytes from there on).
  int64_t start = options.seek > 0 ? options.seek : 0;
  if (options.start_order >= 0) {
    start = xm_order_row_frame(module, options.start_order, 0);
    if (start < 0) {
      error = display_name(path) + ": the song does not reach order " + std::to_string(options.start_order);
      return false;
    }
  }
  if (start > 0 && !xm_seek_frame(module, start)) {
    error = display_name(path) + ": cannot seek (out of memory)";
    return false;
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
  const SoundTags tags{texts.name_utf8, software_text()};
  if (!pcm_open(out, output, path, options.force, options.format, frames < 0 ? 0 : frames, options.rate, tags, error)) {
    std::string ignored;
    pcm_close(out, false, ignored);
    return false;
  }
  if (watch) watch->begin(frames);
  std::vector<int16_t> pcm(static_cast<size_t>(RENDER_CHUNK_FRAMES) * 2);
  bool ok = true;
  for (int64_t done = 0; ok && (frames < 0 || done < frames);) {
    const int64_t left = frames < 0 ? RENDER_CHUNK_FRAMES : frames - done;
    const int32_t n = left < RENDER_CHUNK_FRAMES ? static_cast<int32_t>(left) : RENDER_CHUNK_FRAMES;
    ok = xm_render(module, pcm.data(), n) == n && pcm_write(out, pcm.data(), n, error);
    done += n;
    if (watch) watch->advance(done);
  }
  if (!pcm_close(out, ok, error) || !ok) {
    if (error.empty()) error = (output == "-" ? std::string("standard output") : output) + ": rendering failed";
    return false;
  }
  return true;
}

int run_render(const Options& options) {
  const std::string& path = options.inputs.front();
  std::string error;
  bool ok = false;
  {
    ProgressBar bar(file_name_of(path), options.rate);
    const bool progress = !options.quiet && terminal_stderr_is_tty();
    ok = render_file(options, path, options.output, progress ? &bar : nullptr, error);
  }
  if (!ok) {
    fail(error);
    return EXIT_FAILED;
  }
  return EXIT_OK;
}
