// play.cpp — xmplay's live playback: the files one after another through
// the default output device, each to the end of its song (measured by the
// dry run of xm_song_frames) or after --frames / --seconds if that comes
// first, or without end (--loop); a status line redrawn in place where
// standard output is a terminal and xmplay is in its foreground; q or Esc
// quits, Enter or n goes to the next file.
//
// The end is exact: xm_play_frames makes the device receive silence from
// the end frame on. xmplay then lets the device take END_TAIL_MS more of
// that silence before it stops the stream, so that the song's last frames
// have left the output's own buffer (which a stop drops) by then.
#include <cstdio>
#include <string>

#include "commands.h"
#include "module_file.h"
#include "status.h"
#include "terminal.h"
#include "xm_player.h"

namespace {

constexpr int POLL_MS = 50;           // status redraw and key look
constexpr int64_t END_TAIL_MS = 300;  // silence played after the end before the stream stops

enum class Outcome { finished, next, quit };

struct Player {
  const Options& options;
  bool tty = false;
  bool keys = true;  // false when the module comes from standard input
  int columns = 80;
};

// Shows the status and reads the keys while `module` plays, until the
// device has taken the end frame `end` (< 0: none) and the tail after it,
// or a key says otherwise. `song`: the song's frames, 0 when not known.
Outcome watch(Player& p, XmModule* module, const std::string& path, const ModuleTexts& texts, int index, int count,
              int64_t song, int64_t end) {
  const Options& o = p.options;
  StatusLine status;
  status.file = file_name_of(path);
  status.title = texts.name;
  status.index = index;
  status.count = count;
  status.rate = o.rate;
  // Looping (for a length or without end), the times are those of one pass.
  status.looping = o.loop && song > 0;
  status.total = status.looping ? song : end >= 0 ? end : song > 0 ? song : -1;

  const int64_t tail = END_TAIL_MS * o.rate / 1000;
  bool shown = false;
  std::string drawn;  // the line on screen: written again only when it changes
  const auto draw = [&](int64_t played) {
    status.order = xm_get_order(module);
    status.row = xm_get_row(module);
    status.elapsed = end >= 0 && played > end ? end : played;
    p.columns = terminal_columns();  // follows a resized window
    std::string line = format_status(status, p.columns);
    // Blanks over what a longer line before left.
    const int cells = text_cells(line);
    if (cells < p.columns - 1) line.append(static_cast<size_t>(p.columns - 1 - cells), ' ');
    if (shown && line == drawn) return;
    drawn = line;
    std::fputs(("\r" + line).c_str(), stdout);
    std::fflush(stdout);
    shown = true;
  };
  Outcome outcome = Outcome::finished;
  for (;;) {
    // The keys first: back in the foreground, the terminal is raw again
    // before the line is drawn there.
    const TerminalKey key = p.keys ? terminal_key() : KEY_NONE;
    if (key == KEY_QUIT) {
      outcome = Outcome::quit;
      break;
    }
    if (key == KEY_NEXT) {
      outcome = Outcome::next;
      break;
    }
    const int64_t played = xm_get_frames_played(module);
    // In the background (`xmplay song.xm &`) nothing is drawn until the
    // program is in the foreground again.
    if (!o.quiet && p.tty && terminal_stdout_in_foreground()) draw(played);
    if (end >= 0 && played >= end + tail) break;
    terminal_sleep_ms(POLL_MS);
  }
  if (shown) std::fputs(terminal_stdout_in_foreground() ? "\n" : "", stdout);
  std::fflush(stdout);
  return outcome;
}

}  // namespace

int run_play(const Options& options) {
  if (!xm_audio_open(options.rate, 0)) {
    if (xm_audio_error() == XM_AUDIO_RATE_REFUSED) {
      fail("the audio output device refused the rate of " + std::to_string(options.rate) +
           " Hz (-o renders to a file at any rate from " + std::to_string(XM_RATE_MIN) + " to " +
           std::to_string(XM_RATE_MAX) + " Hz)");
    } else {
      fail(
          "cannot open the audio output device: no sound card or sound server answered"
          " (XM_AUDIO_DRIVER=virtual plays silently, -o renders to a file)");
    }
    return EXIT_FAILED;
  }
  Player p{options};
  p.tty = terminal_stdout_is_tty() != 0;
  p.columns = terminal_columns();
  for (const std::string& path : options.inputs)
    if (path == "-") p.keys = false;  // standard input holds a module, not keys
  if (p.keys) terminal_begin();
  bool failed = false;
  const int count = static_cast<int>(options.inputs.size());
  for (int i = 0; i < count; ++i) {
    const std::string& path = options.inputs[static_cast<size_t>(i)];
    std::string error;
    ModuleTexts texts;
    XmModule* module = load_module_file(path, error, &texts);
    if (!module) {
      fail(error);
      failed = true;
      continue;
    }
    // The length: the song's, or the one given if it ends sooner; with
    // --loop the one given, or none. Without a measure (out of memory) the
    // song plays until a key or the length given ends it.
    const int64_t song = xm_song_frames(module, options.rate);
    int64_t end = options.frames;
    if (!options.loop && song > 0 && (end < 0 || end > song)) end = song;
    Outcome outcome = Outcome::finished;
    if (!xm_play_frames(module, end)) {
      fail(display_name(path) + ": cannot start playback");
      failed = true;
    } else {
      outcome = watch(p, module, path, texts, i + 1, count, song, end);
      xm_stop(module);
    }
    xm_free(module);
    if (outcome == Outcome::quit) break;
  }
  terminal_end();
  xm_audio_close();
  return failed ? EXIT_FAILED : EXIT_OK;
}
