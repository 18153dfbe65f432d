// play.cpp — xmplay's live playback: the files one after another through
// the default output device, each to the end of its song (measured by the
// dry run of xm_song_frames) or after --frames / --seconds if that comes
// first, or --repeat passes, or without end (--loop); a status line or the
// tracker view redrawn in place where standard output is a terminal and
// xmplay is in its foreground; the keys of terminal.h, carried out by
// key_actions.h (watch() is the loop that reads, applies and draws).
//
// Positions are song frames (counted from the song's first frame at the
// output rate). The device plays from the start of a block after each seek
// (the library's seek on a playing module), and its frame count starts
// again there, so the frame being played is `base` (the block's first
// frame) plus the frames played since. Pause stops the module at a block's
// start and resumes it there with the library's exact seek: the device
// gets silence meanwhile, and the song goes on from that very frame.
//
// The end is exact: xm_play_frames makes the device receive silence from
// the end frame on. xmplay then lets the device take END_TAIL_MS more of
// that silence before it stops the stream, so that the song's last frames
// have left the output's own buffer (which a stop drops) by then.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "key_actions.h"
#include "module_file.h"
#include "sound_options.h"
#include "song_control.h"
#include "status.h"
#include "terminal.h"
#include "tracker_text.h"
#include "xm_player.h"

namespace {

constexpr int POLL_MS = 50;           // status redraw and key look
constexpr int VIEW_POLL_MS = 33;      // the tracker view: at most about 30 redraws a second
constexpr int64_t END_TAIL_MS = 300;  // silence played after the end before the stream stops
constexpr int MAX_KEYS = 32;
constexpr int MAX_VIEW_ROWS = 33;    // rows of the tracker view at most (odd)
constexpr int VIEW_FIXED_LINES = 3;  // channel numbers, level bars, status line

const char* const KEY_HELP_TEXT[] = {
    "Keys: Space pause/resume   Left/Right 5 s (Shift, Ctrl: 30 s)   Up/Down order",
    "      n, Enter next file   p previous file   1..9, 0 mute channel (Tab: next ten)",
    "      ! unmute all   v tracker view   f FT2 reading on/off   i interpolation",
    "      h, ? these keys   q, Esc quit",
};

enum class Outcome { finished, next, previous, quit, failed, device_failed };

// The tracker view's lines on the terminal: redrawn in place, only the
// lines that changed, the cursor kept on the last one (the status line).
struct Screen {
  std::vector<std::string> shown;
  int columns = 0;
  bool active = false;

  static std::string move(int lines, char direction) {
    return lines > 0 ? "\x1b[" + std::to_string(lines) + direction : "";
  }
  void draw(const std::vector<std::string>& lines, int now_columns) {
    std::string out;
    const int n = static_cast<int>(lines.size());
    if (!active || now_columns != columns || lines.size() != shown.size()) {
      // First drawn, or the terminal was resized: lines drawn before may
      // have wrapped, so the screen is cleared and the view starts at its
      // top.
      out += active ? "\x1b[H\x1b[2J" : "\r\x1b[K";
      for (int i = 0; i < n; ++i) out += lines[static_cast<size_t>(i)] + (i + 1 < n ? "\r\n" : "");
    } else {
      int cursor = n - 1;
      for (int i = 0; i < n; ++i) {
        if (lines[static_cast<size_t>(i)] == shown[static_cast<size_t>(i)]) continue;
        out += cursor > i ? move(cursor - i, 'A') : move(i - cursor, 'B');
        out += "\r" + lines[static_cast<size_t>(i)] + "\x1b[K";
        cursor = i;
      }
      out += move(n - 1 - cursor, 'B');
    }
    if (!out.empty()) {
      std::fputs(out.c_str(), stdout);
      std::fflush(stdout);
    }
    shown = lines;
    columns = now_columns;
    active = true;
  }
  // Takes the view off the terminal: its lines are erased, the cursor is
  // where the first one was.
  void clear() {
    if (!active) return;
    std::fputs((move(static_cast<int>(shown.size()) - 1, 'A') + "\r\x1b[J").c_str(), stdout);
    std::fflush(stdout);
    active = false;
    shown.clear();
  }
};

struct Player {
  explicit Player(const Options& o) : options(o) {}
  const Options& options;
  bool tty = false;
  bool keys = true;       // false when the module comes from standard input
  bool sequences = true;  // the terminal takes cursor movements (the view needs them)
  int columns = 80;
  KeyState state;  // mutes, the digit keys' bank, the view: kept from file to file
  Screen screen;
};

void print_help(Player& p) {
  p.screen.clear();
  std::string text = "\r\x1b[K";
  for (const char* line : KEY_HELP_TEXT) text += fit_text(line, p.columns - 1) + "\r\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

std::vector<std::string> view_lines(const Player& p, const Song& s, int32_t order, int32_t row, int rows) {
  TrackerFrame f;
  f.channels = s.channels;
  f.first_channel = p.state.bank * KEY_CHANNELS;
  f.row = row;
  f.muted = p.state.muted;
  int visible = rows - VIEW_FIXED_LINES - 1;
  if (visible > MAX_VIEW_ROWS) visible = MAX_VIEW_ROWS;
  if (visible < 1) visible = 1;
  if (visible % 2 == 0) --visible;
  f.visible = visible;
  const int32_t pattern = xm_order_pattern(s.module, order);
  f.pattern_rows = xm_pattern_rows(s.module, pattern);
  f.cells.resize(static_cast<size_t>(visible) * static_cast<size_t>(s.channels));
  const int top = row - visible / 2;
  for (int v = 0; v < visible; ++v) {
    for (int32_t c = 0; c < s.channels; ++c) {
      XmCell cell{};
      if (xm_get_cell(s.module, pattern, top + v, c, &cell)) {
        TrackerCell& t = f.cells[static_cast<size_t>(v) * static_cast<size_t>(s.channels) + static_cast<size_t>(c)];
        t = TrackerCell{cell.note, cell.instrument, cell.volume, cell.effect, cell.param};
      }
    }
  }
  f.levels.resize(static_cast<size_t>(s.channels));
  xm_get_channel_levels(s.module, f.levels.data(), s.channels);
  return tracker_lines(f, p.columns);
}

// Shows the status (or the view) and takes the keys while the song plays,
// until the device has taken the end frame and the tail after it, or a key
// says otherwise.
Outcome watch(Player& p, Song& s, const std::string& path, const ModuleTexts& texts, int index, int count) {
  const Options& o = p.options;
  StatusLine status;
  status.file = file_name_of(path);
  status.title = texts.name;
  status.index = index;
  status.count = count;
  status.rate = o.rate;
  // Looping (for a length or without end, or several passes), the times
  // are those of one pass; measured again when the reading changes.
  const auto measured = [&] {
    status.looping = o.repeat != 1 && s.song > 0;
    status.total = status.looping ? s.song : s.end >= 0 ? s.end : s.song > 0 ? s.song : -1;
  };
  measured();

  const int64_t tail = END_TAIL_MS * o.rate / 1000;
  bool shown = false;
  std::string drawn;  // the status line on screen: written again only when it changes
  const auto draw = [&](int64_t position) {
    status.order = s.order();
    status.row = s.row();
    status.elapsed = s.end >= 0 && position > s.end ? s.end : position;
    status.paused = s.paused;
    status.ft2 = xm_get_reading(s.module) == XM_READING_FT2;
    const int32_t mode = xm_get_interpolation(s.module);
    status.interpolation = mode == XM_INTERPOLATION_LINEAR ? "" : interpolation_name(mode);
    p.columns = terminal_columns();  // follows a resized window
    std::string line = format_status(status, p.columns);
    if (p.state.view && p.sequences) {
      std::vector<std::string> lines = view_lines(p, s, status.order, status.row, terminal_rows());
      lines.push_back(line);
      p.screen.draw(lines, p.columns);  // only the lines that changed
      drawn.clear();
    } else {
      // Blanks over what a longer line before left.
      const int cells = text_cells(line);
      if (cells < p.columns - 1) line.append(static_cast<size_t>(p.columns - 1 - cells), ' ');
      if (shown && line == drawn) return;
      drawn = line;
      std::fputs(("\r" + line).c_str(), stdout);
      std::fflush(stdout);
    }
    shown = true;
  };
  Outcome outcome = Outcome::finished;
  bool done = false;
  while (!done) {
    // The keys first: back in the foreground, the terminal is raw again
    // before the line is drawn there.
    TerminalKey keys[MAX_KEYS];
    const int n = p.keys ? terminal_keys(keys, MAX_KEYS) : 0;
    for (int k = 0; k < n && !done; ++k) {
      switch (apply_key(keys[k], s, p.state, o.rate)) {
        case KeyResult::go_on: break;
        case KeyResult::quit:
          outcome = Outcome::quit;
          done = true;
          break;
        case KeyResult::next_file:
          outcome = Outcome::next;
          done = true;
          break;
        case KeyResult::previous_file:
          outcome = Outcome::previous;
          done = true;
          break;
        case KeyResult::song_over: done = true; break;
        case KeyResult::failed:
          fail(display_name(path) + ": cannot go on playing (out of memory)");
          outcome = Outcome::failed;
          done = true;
          break;
        case KeyResult::view_switched:
          if (!p.state.view) p.screen.clear();  // the view was on: its lines go
          drawn.clear();
          break;
        case KeyResult::help:
          print_help(p);
          drawn.clear();
          break;
        case KeyResult::reading_switched: measured(); break;
        case KeyResult::interpolation_switched: drawn.clear(); break;
        case KeyResult::interpolation_refused:
          p.screen.clear();
          std::fputs(("\r\x1b[K" + fit_text(NO_INTERPOLATION_TEXT, p.columns - 1) + "\r\n").c_str(), stdout);
          std::fflush(stdout);
          drawn.clear();
          break;
        case KeyResult::reading_refused:
          p.screen.clear();
          std::fputs(("\r\x1b[K" + fit_text(NO_FT2_TEXT, p.columns - 1) + "\r\n").c_str(), stdout);
          std::fflush(stdout);
          drawn.clear();
          break;
      }
    }
    if (done) break;
    const int64_t position = s.position();
    // In the background (`xmplay song.xm &`) nothing is drawn until the
    // program is in the foreground again.
    if (!o.quiet && p.tty && terminal_stdout_in_foreground()) draw(position);
    if (!s.paused && s.end >= 0 && position >= s.end + tail) break;
    if (xm_audio_failed()) {
      outcome = Outcome::device_failed;
      break;
    }
    terminal_sleep_ms(p.state.view ? VIEW_POLL_MS : POLL_MS);
  }
  if (shown) std::fputs(terminal_stdout_in_foreground() ? "\n" : "", stdout);
  p.screen.active = false;
  p.screen.shown.clear();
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
  Player p(options);
  p.tty = terminal_stdout_is_tty() != 0;
  p.columns = terminal_columns();
  p.state.muted = options.muted;
  p.state.view = options.view_pattern && p.tty;
  p.state.ft2 = options.ft2;
  p.state.interpolation = options.interpolation;
  if (p.tty) p.sequences = terminal_enable_sequences() != 0;
  for (const std::string& path : options.inputs)
    if (path == "-") p.keys = false;  // standard input holds a module, not keys
  if (p.keys) terminal_begin();
  bool failed = false;
  const int count = static_cast<int>(options.inputs.size());
  int step = 1;  // the way through the list: a file that fails is passed in the same direction
  for (int i = 0; i >= 0 && i < count;) {
    const std::string& path = options.inputs[static_cast<size_t>(i)];
    std::string error;
    ModuleTexts texts;
    XmModule* module = load_module_file(path, error, &texts);
    if (!module) {
      fail(error);
      failed = true;
      i += step;
      if (i < 0) {
        i = 0;
        step = 1;
      }
      continue;
    }
    // The reading of --ft2 or of the reading key, kept from file to file.
    if (p.state.ft2 && !xm_set_reading(module, XM_READING_FT2)) {
      fail(display_name(path) + ": " + NO_FT2_TEXT);
      xm_free(module);
      failed = true;
      break;
    }
    // Likewise the interpolation of --interpolation or of its key.
    if (!xm_set_interpolation(module, p.state.interpolation)) {
      fail(display_name(path) + ": " + NO_INTERPOLATION_TEXT);
      xm_free(module);
      failed = true;
      break;
    }
    if (std::string sound_error; !apply_sound_options(module, options, path, sound_error)) {
      fail(sound_error);
      xm_free(module);
      failed = true;
      break;
    }
    Song s;
    s.module = module;
    XmModuleInfo info{};
    xm_module_info(module, &info);
    s.channels = info.channels;
    s.block = xm_block_frames(options.rate);
    // The length: the song's (times --repeat), or the one given if it ends
    // sooner; without end the one given, or none. Without a measure (out of
    // memory) the song plays until a key or the length given ends it.
    s.limit = options.frames;
    s.repeat = options.repeat;
    song_measure(s, options.rate);
    Outcome outcome = Outcome::finished;
    // The start: --seek's frame, or the first frame of --start-order.
    const Start start = song_start_at(s, p.state.muted, options.seek > 0 ? options.seek : 0, options.start_order);
    if (start == Start::no_order) {
      fail(display_name(path) + ": the song does not reach order " + std::to_string(options.start_order));
      failed = true;
    } else if (start == Start::failed) {
      fail(display_name(path) + ": cannot start playback");
      failed = true;
    } else {
      outcome = watch(p, s, path, texts, i + 1, count);
      if (outcome == Outcome::failed) failed = true;
    }
    xm_stop(module);
    xm_free(module);
    if (outcome == Outcome::device_failed) {
      // Nothing more can be heard: the files after this one are not tried.
      fail(display_name(path) +
           ": the audio output device failed while playing (the sound server went away"
           " or the device was removed)");
      failed = true;
      break;
    }
    if (outcome == Outcome::quit) break;
    if (outcome == Outcome::previous) {
      step = -1;
      i = i > 0 ? i - 1 : 0;
      if (i == 0) step = 1;
    } else {
      step = 1;
      ++i;
    }
  }
  terminal_end();
  xm_audio_close();
  return failed ? EXIT_FAILED : EXIT_OK;
}
