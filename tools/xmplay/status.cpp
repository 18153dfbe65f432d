// status.cpp — the texts of xmplay's status line, progress bar and --info.
#include "status.h"

#include <cstdio>
#include <vector>

namespace {

constexpr int BAR_CELLS = 20;
constexpr int MIN_BAR_CELLS = 6;
constexpr int MIN_NAME_CELLS = 30;  // the file and title keep this much before the bar gets room
constexpr int MIN_FILE_CELLS = 8;   // a file name cut shorter than this says nothing: dropped instead
constexpr int MIN_TITLE_CELLS = 6;  // the module name shows only with this much of it

// Whole seconds as "M:SS" or "H:MM:SS".
std::string clock_seconds(int64_t seconds) {
  char text[40];
  if (seconds < 3600) {
    std::snprintf(text, sizeof(text), "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  }
  return text;
}

// Frames as whole milliseconds, rounded down, without overflow for any count.
int64_t frames_to_ms(int64_t frames, int32_t rate) { return frames / rate * 1000 + frames % rate * 1000 / rate; }

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string format_clock(int64_t frames, int32_t rate) {
  if (frames < 0 || rate <= 0) return "-:--.-";
  const int64_t ms = frames_to_ms(frames, rate);
  return clock_seconds(ms / 1000).append(".").append(std::to_string(ms % 1000 / 100));
}

std::string format_duration(int64_t frames, int32_t rate) {
  if (frames < 0 || rate <= 0) return "unknown";
  const int64_t ms = frames_to_ms(frames, rate);
  char fraction[8];
  std::snprintf(fraction, sizeof(fraction), ".%03d", static_cast<int>(ms % 1000));
  return clock_seconds(ms / 1000).append(fraction);
}

std::string progress_bar(int64_t done, int64_t total, int width) {
  if (width <= 0) return "";
  int filled = 0;
  if (total > 0) {
    const int64_t d = done < 0 ? 0 : done > total ? total : done;
    filled = static_cast<int>(d * width / total);
  }
  return std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '-');
}

int text_cells(const std::string& text) {
  int cells = 0;
  for (unsigned char c : text)
    if (!continuation(c)) ++cells;
  return cells;
}

std::string fit_text(const std::string& text, int width) {
  if (width <= 0) return "";
  if (text_cells(text) <= width) return text;
  const int keep = width <= 2 ? width : width - 2;
  size_t end = 0;
  for (int cells = 0; end < text.size(); ++end) {
    if (!continuation(static_cast<unsigned char>(text[end])) && cells++ == keep) break;
  }
  return text.substr(0, end) + (width <= 2 ? "" : "..");
}

std::string format_status(const StatusLine& s, int columns) {
  const int width = columns > 1 ? columns - 1 : 79;
  int64_t elapsed = s.elapsed;
  // The texts are put together by appending: GCC 12's -O3 takes the
  // insert at the front of `"literal" + string` for an overlapping copy
  // (-Wrestrict).
  std::string loop;
  if (s.looping && s.total > 0) {
    // Every pass is taken to last as long as the first. Passes after the
    // first start at the restart position, so where that is not order 0 the
    // pass number and the time within it are approximate.
    loop.append("  loop ").append(std::to_string(elapsed / s.total + 1));
    elapsed %= s.total;
  }
  if (s.paused) loop.append("  paused");
  std::string number;
  if (s.count > 1)
    number.append("[").append(std::to_string(s.index)).append("/").append(std::to_string(s.count)).append("] ");
  std::string title;
  if (!s.title.empty()) title.append(" \"").append(s.title).append("\"");
  char position[64];
  std::snprintf(position, sizeof(position), "  order %3d  row %3d", static_cast<int>(s.order), static_cast<int>(s.row));
  const std::string now = std::string("  ").append(format_clock(elapsed, s.rate));
  const std::string total = std::string(" / ").append(format_clock(s.total, s.rate));

  const std::string reading =
      std::string(s.ft2 ? "  FT2" : "") + (s.interpolation.empty() ? "" : "  " + s.interpolation);

  // Layouts from the fullest down; the first that fits is drawn.
  struct Layout {
    bool bar, title, number, position, total, reading, file;
  };
  static const Layout layouts[] = {
      {true, true, true, true, true, true, true},       {false, true, true, true, true, true, true},
      {false, false, true, true, true, true, true},     {false, false, false, true, true, true, true},
      {false, false, false, false, true, true, true},   {false, false, false, false, false, true, true},
      {false, false, false, false, false, false, true}, {false, false, false, false, false, false, false},
  };
  const int file_cells = text_cells(s.file);
  for (const Layout& l : layouts) {
    if (l.bar && s.total <= 0) continue;
    const std::string fixed =
        (l.position ? std::string(position) : "") + (l.reading ? reading : "") + now + (l.total ? total : "") + loop;
    int room = width - text_cells(fixed) - (l.number ? text_cells(number) : 0);
    if (!l.file) {
      const size_t start = fixed.find_first_not_of(' ');
      return fit_text(start == std::string::npos ? fixed : fixed.substr(start), width);
    }
    const bool show_title = l.title && !title.empty();
    const std::string name = s.file + (show_title ? title : "");
    const int name_cells = text_cells(name);
    int bar = 0;
    if (l.bar) {
      const int share = name_cells < MIN_NAME_CELLS ? name_cells : MIN_NAME_CELLS;
      bar = room - share - 3;  // " [" and "]"
      if (bar > BAR_CELLS) bar = BAR_CELLS;
      if (bar < MIN_BAR_CELLS) continue;
      room -= bar + 3;
    }
    // A less important field stays only while the file name shows whole;
    // the name alone beside the time may be cut (to MIN_FILE_CELLS).
    const bool alone = !l.number && !(l.reading && (s.ft2 || !s.interpolation.empty())) && !l.position && !l.total;
    const int file_needs = alone ? (file_cells < MIN_FILE_CELLS ? file_cells : MIN_FILE_CELLS) : file_cells;
    if (room < file_needs + (show_title ? 2 + MIN_TITLE_CELLS : 0)) continue;  // ' "' and a start of the name
    std::string line = (l.number ? number : "") + fit_text(name, room) + fixed;
    if (bar > 0) line.append(" [").append(progress_bar(elapsed, s.total, bar)).append("]");
    return line;
  }
  return "";
}
