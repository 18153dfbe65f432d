// play.cpp — xmplay's live playback: the files one after another through
// the default output device, each to the end of its song (measured by the
// dry run of xm_song_frames), for --frames / --seconds, or without end
// (--loop); a status line redrawn in place; q or Esc quits, Enter or n goes
// to the next file.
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

constexpr int POLL_MS = 50;              // status redraw and key look
constexpr int PIPE_STATUS_EVERY = 20;    // polls between status lines when stdout is no terminal
constexpr int64_t END_TAIL_MS = 300;     // silence played after the end before the stream stops

enum class Outcome { finished, next, quit };

struct Player {
  const Options& options;
  bool tty = false;
  int columns = 80;
};

// Shows the status and reads the keys while `module` plays, until the
// device has taken the end frame `end` (< 0: none) and the tail after it,
// or a key says otherwise. `song`: the song's frames, 0 when not known.
Outcome watch(Player& p, XmModule* module, const std::string& path, int index, int count, int64_t song,
              int64_t end) {
  const Options& o = p.options;
  ModuleTexts texts;
  read_module_texts(path, texts);

  StatusLine status;
  status.file = file_name_of(path);
  status.title = texts.name;
  status.index = index;
  status.count = count;
  status.rate = o.rate;
  status.total = end >= 0 ? end : song > 0 ? song : -1;
  status.looping = end < 0 && song > 0;

  const int64_t tail = END_TAIL_MS * o.rate / 1000;
  bool shown = false;
  std::string drawn;  // the line on screen: written again only when it changes
  const auto draw = [&](int64_t played) {
    status.order = xm_get_order(module);
    status.row = xm_get_row(module);
    status.elapsed = end >= 0 && played > end ? end : played;
    if (p.tty) p.columns = terminal_columns();  // follows a resized window
    std::string line = format_status(status, p.columns);
    // Blanks over what a longer line before left on a terminal.
    if (p.tty && static_cast<int>(line.size()) < p.columns - 1) line.append(p.columns - 1 - line.size(), ' ');
    if (shown && line == drawn) return;
    drawn = line;
    std::fputs(("\r" + line).c_str(), stdout);
    std::fflush(stdout);
    shown = true;
  };
  Outcome outcome = Outcome::finished;
  for (int poll = 0;; ++poll) {
    const int64_t played = xm_get_frames_played(module);
    if (!o.quiet && (p.tty || poll % PIPE_STATUS_EVERY == 0)) draw(played);
    const TerminalKey key = terminal_key();
    if (key == KEY_QUIT) {
      outcome = Outcome::quit;
      break;
    }
    if (key == KEY_NEXT) {
      outcome = Outcome::next;
      break;
    }
    if (end >= 0 && played >= end + tail) break;
    terminal_sleep_ms(POLL_MS);
  }
  if (!o.quiet && !p.tty) draw(xm_get_frames_played(module));  // where it ended, for a log
  if (shown) std::fputs("\n", stdout);
  std::fflush(stdout);
  return outcome;
}

}  // namespace

int run_play(const Options& options) {
  if (!xm_audio_open(options.rate, 0)) {
    fail("cannot open the audio output device: no sound card or sound server answered"
         " (XM_AUDIO_DRIVER=virtual plays silently, -o renders to a file)");
    return EXIT_FAILED;
  }
  Player p{options};
  p.tty = terminal_stdout_is_tty() != 0;
  p.columns = terminal_columns();
  terminal_begin();
  bool failed = false;
  const int count = static_cast<int>(options.inputs.size());
  for (int i = 0; i < count; ++i) {
    const std::string& path = options.inputs[static_cast<size_t>(i)];
    std::string error;
    XmModule* module = load_module_file(path, error);
    if (!module) {
      fail(error);
      failed = true;
      continue;
    }
    // The length: given, or the song's (unless --loop); without a measure
    // (out of memory) the song plays until a key ends it.
    const int64_t song = xm_song_frames(module, options.rate);
    const int64_t end = options.frames >= 0 ? options.frames : !options.loop && song > 0 ? song : -1;
    Outcome outcome = Outcome::finished;
    if (!xm_play_frames(module, end)) {
      fail(path + ": cannot start playback");
      failed = true;
    } else {
      outcome = watch(p, module, path, i + 1, count, song, end);
      xm_stop(module);
    }
    xm_free(module);
    if (outcome == Outcome::quit) break;
  }
  terminal_end();
  xm_audio_close();
  return failed ? EXIT_FAILED : EXIT_OK;
}
