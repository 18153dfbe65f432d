// tracker_text.cpp — the texts of xmplay's tracker view.
#include "tracker_text.h"

#include <cstdio>

namespace {

// Must match the "%c%3d" row prefix and the four blanks that open the number and bar lines, or the
// columns no longer line up and the fit is miscounted.
constexpr int ROW_PREFIX = 4;  // the heard-row marker and three digits
constexpr uint8_t KEY_OFF = 255;
constexpr const char* NOTE_NAMES[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

char hex_digit(int v) { return "0123456789ABCDEF"[v & 15]; }

// The effect letters: 0..9, then A..Z for 10..35.
char effect_char(int effect) {
  if (effect < 10) return static_cast<char>('0' + effect);
  if (effect < 36) return static_cast<char>('A' + effect - 10);
  return '?';
}

// Notes count semitones from 1, twelve to an octave: 49 gives n = 48, so name 0 and octave 4,
// "C-4". The limit of 96 ("B-7") keeps the octave to one digit; key off lies above it, so it is
// tested first.
std::string note_text(uint8_t note) {
  if (note == 0) return "...";
  if (note == KEY_OFF) return "===";
  if (note > 96) return "???";
  const int n = note - 1;
  return std::string(NOTE_NAMES[n % 12]) + static_cast<char>('0' + n / 12);
}

std::string two_hex(int v) { return {hex_digit(v >> 4), hex_digit(v)}; }

// The volume column: 10..50 set a volume (shown 00..40), the upper
// nibbles 6..F its effects with the tracker's symbols.
std::string volume_text(uint8_t v) {
  if (v < 0x10) return "..";
  if (v <= 0x50) return two_hex(v - 0x10);
  static const char symbols[] = "------+DUSVPLRM";  // index: upper nibble - 1
  const int kind = v >> 4;
  // 0x51..0x5F are neither a volume nor an effect; without this test they would show the '-' that
  // belongs to nibble 6. 0x7A gives "+A".
  if (kind < 6) return "??";
  return {symbols[kind - 1], hex_digit(v)};
}

std::string effect_text(uint8_t effect, uint8_t param) {
  // Effect 0 with a parameter is still an effect and is written out, e.g. "047".
  if (effect == 0 && param == 0) return "...";
  std::string text(1, effect_char(effect));  // appended, not operator+ (GCC 12 warns -Wrestrict on it at -O3)
  return text.append(two_hex(param));
}

}  // namespace

// Each part has a fixed width (3, 2, 2, 3, plus blanks), so the length equals the value of `form`,
// which the layout and the padding count on.
std::string cell_text(const TrackerCell& c, CellForm form) {
  std::string text = note_text(c.note);
  if (form == CellForm::note) return text;
  text.append(" ").append(c.instrument ? two_hex(c.instrument) : "..");
  if (form == CellForm::note_instrument) return text;
  return text.append(" ").append(volume_text(c.volume)).append(" ").append(effect_text(c.effect, c.param));
}

TrackerLayout tracker_layout(int channels, int columns) {
  const int width = (columns > 1 ? columns - 1 : 79) - ROW_PREFIX;
  TrackerLayout layout;
  // At 80 columns 75 remain after the prefix: 5 full cells, 10 with instrument or 18 notes, so 8
  // channels get note and instrument.
  for (CellForm form : {CellForm::full, CellForm::note_instrument, CellForm::note}) {
    const int cell = static_cast<int>(form) + 1;  // with its '|'
    layout.form = form;
    layout.channels = width > 0 ? width / cell : 0;
    if (layout.channels >= channels) {
      layout.channels = channels;
      return layout;
    }
  }
  return layout;  // notes alone, as many as fit
}

std::vector<std::string> tracker_lines(const TrackerFrame& f, int columns) {
  const int channels = f.channels > 0 ? f.channels : 1;
  const int first = f.first_channel >= 0 && f.first_channel < channels ? f.first_channel : 0;
  TrackerLayout layout = tracker_layout(channels - first, columns);
  // All channels fit from the first: show them all from channel 1.
  const int from = tracker_layout(channels, columns).channels >= channels ? 0 : first;
  // The first layout counted only the channels from `first` on; starting at channel 1 needs one
  // for all of them.
  if (from == 0) layout = tracker_layout(channels, columns);
  const int cell = static_cast<int>(layout.form);
  const int width = columns > 1 ? columns - 1 : 79;

  std::vector<std::string> lines;
  std::string numbers = "    ", bars = "    ";
  for (int i = 0; i < layout.channels; ++i) {
    const int ch = from + i;
    // The mask has 64 bits, and a shift by 64 or more is undefined.
    const bool muted = ch < 64 && (f.muted >> ch & 1) != 0;
    std::string l = std::to_string(ch + 1);
    if (muted) l += cell >= 9 ? " muted" : "m";
    l.resize(static_cast<size_t>(cell), ' ');
    numbers.append("|").append(l);
    const int level = static_cast<size_t>(ch) < f.levels.size() ? f.levels[static_cast<size_t>(ch)] : 0;
    // Rounds up, so level 1 already shows one '#', while 255 fills exactly `cell` and the padding
    // below never goes negative.
    const int filled = muted ? 0 : (level * cell + 254) / 255;
    bars.append("|")
        .append(std::string(static_cast<size_t>(filled), '#'))
        .append(std::string(static_cast<size_t>(cell - filled), muted ? '-' : ' '));
  }
  lines.push_back(numbers.substr(0, static_cast<size_t>(width)));
  lines.push_back(bars.substr(0, static_cast<size_t>(width)));

  const int visible = f.visible > 0 ? f.visible : 1;
  // With 9 visible and row 2 heard, top is -2: two blank lines come first and the heard row stays
  // in the middle.
  const int top = f.row - visible / 2;
  for (int v = 0; v < visible; ++v) {
    const int r = top + v;
    if (r < 0 || r >= f.pattern_rows) {
      lines.emplace_back();
      continue;
    }
    char prefix[16];
    std::snprintf(prefix, sizeof(prefix), "%c%3d", r == f.row ? '>' : ' ', r);
    std::string line = prefix;
    for (int i = 0; i < layout.channels; ++i) {
      // Cells are indexed by the line drawn, not by pattern row, with a stride of all channels,
      // not just those shown.
      const size_t at = static_cast<size_t>(v) * static_cast<size_t>(channels) + static_cast<size_t>(from + i);
      const TrackerCell c = at < f.cells.size() ? f.cells[at] : TrackerCell{};
      line.append("|").append(cell_text(c, layout.form));
    }
    lines.push_back(line.substr(0, static_cast<size_t>(width)));
  }
  return lines;
}

int tracker_heard_row(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    int row = -1;
    // Blank lines have no first character to test; "%d" skips the padding, so ">  7" gives 7.
    if (!line.empty() && line[0] == '>' && std::sscanf(line.c_str() + 1, "%d", &row) == 1) return row;
  }
  return -1;
}
