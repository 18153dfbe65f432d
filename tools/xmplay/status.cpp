// status.cpp — the texts of xmplay's status line, progress bar and --info.
#include "status.h"

#include <cstdio>

namespace {

constexpr int BAR_CELLS = 20;
constexpr int MIN_BAR_CELLS = 6;
constexpr int MIN_NAME_CHARS = 30;  // the file and title keep this much before the bar gets room

}  // namespace

std::string format_clock(int64_t frames, int32_t rate) {
  if (frames < 0 || rate <= 0) return "--:--";
  const int64_t seconds = frames / rate;
  char text[40];
  if (seconds < 3600) {
    std::snprintf(text, sizeof(text), "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  }
  return text;
}

std::string format_duration(int64_t frames, int32_t rate) {
  if (frames < 0 || rate <= 0) return "unknown";
  const int64_t ms = frames / rate * 1000 + frames % rate * 1000 / rate;
  const int64_t seconds = ms / 1000;
  char text[48];
  if (seconds < 3600) {
    std::snprintf(text, sizeof(text), "%lld:%02lld.%03lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60), static_cast<long long>(ms % 1000));
  } else {
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld.%03lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                  static_cast<long long>(ms % 1000));
  }
  return text;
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

std::string fit_text(const std::string& text, int width) {
  if (width <= 0) return "";
  if (static_cast<int>(text.size()) <= width) return text;
  if (width <= 2) return text.substr(0, static_cast<size_t>(width));
  return text.substr(0, static_cast<size_t>(width - 2)) + "..";
}

std::string format_status(const StatusLine& s, int columns) {
  std::string name = s.count > 1 ? "[" + std::to_string(s.index) + "/" + std::to_string(s.count) + "] " : "";
  name += s.file;
  if (!s.title.empty()) name += " \"" + s.title + "\"";
  char position[96];
  std::snprintf(position, sizeof(position), "  order %3d  row %3d  %s / %s%s", static_cast<int>(s.order),
                static_cast<int>(s.row), format_clock(s.elapsed, s.rate).c_str(),
                format_clock(s.total, s.rate).c_str(), s.looping ? " loop" : "");
  const int room = (columns > 1 ? columns - 1 : 79) - static_cast<int>(std::string(position).size());
  const int name_share = static_cast<int>(name.size()) < MIN_NAME_CHARS ? static_cast<int>(name.size()) : MIN_NAME_CHARS;
  int bar = room - name_share - 3;  // " [" and "]"
  if (bar > BAR_CELLS) bar = BAR_CELLS;
  if (bar < MIN_BAR_CELLS || s.total <= 0) bar = 0;
  std::string line = fit_text(name, room - (bar > 0 ? bar + 3 : 0)) + position;
  if (bar > 0) {
    // Looping, the passes after the first begin at the restart position, so
    // the place within a pass is an approximation there.
    const int64_t done = s.looping && s.total > 0 ? s.elapsed % s.total : s.elapsed;
    line += " [" + progress_bar(done, s.total, bar) + "]";
  }
  return line;
}
