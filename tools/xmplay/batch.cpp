// batch.cpp — xmplay --render: every module given (files, and the *.xm
// files of the folders given) rendered to a file of its own, beside it or
// in the folder -o names, with the module's base name and the format's
// extension. One module and one output per render, up to --jobs renders at
// once on their own threads (the library renders different modules on
// different threads freely). A module that fails is reported with its
// reason as soon as it fails and the others go on; the exit status is 1
// when any failed. On a terminal a progress line shows the files done, the
// audio rendered and an estimate of the time left.
#if defined(__linux__)
#include <sched.h>
#endif
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.h"
#include "module_file.h"
#include "render_file.h"
#include "status.h"
#include "terminal.h"

namespace fs = std::filesystem;

namespace {

// One module to render, or an argument that names none (`error` set at
// once: an empty folder, one that cannot be read, an output that another
// module of the run already takes).
struct Item {
  std::string input;
  std::string output;
  std::string error;
};

bool has_xm_extension(const fs::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".xm";
}

// The output of `input`: its base name with the format's extension, in
// `folder` or (empty) beside it.
std::string output_of(const std::string& input, const std::string& folder, OutputFormat format) {
  const fs::path in(input);
  const std::string name = in.stem().string() + format_extension(format);
  return ((folder.empty() ? in.parent_path() : fs::path(folder)) / name).string();
}

// The arguments as items, in order: a folder's *.xm files (any case; not
// its subfolders) sorted by name, any other argument as given (a missing
// file fails when its load does).
std::vector<Item> collect(const Options& options) {
  std::vector<Item> items;
  for (const std::string& argument : options.inputs) {
    std::error_code ec;
    if (!fs::is_directory(argument, ec)) {
      items.push_back({argument, output_of(argument, options.output, options.format), ""});
      continue;
    }
    std::vector<std::string> found;
    for (fs::directory_iterator it(argument, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (has_xm_extension(it->path()) && it->is_regular_file(type_ec)) found.push_back(it->path().string());
    }
    if (ec) {
      items.push_back({argument, "", argument + ": cannot read the folder (" + ec.message() + ")"});
      continue;
    }
    if (found.empty()) {
      items.push_back({argument, "", argument + ": no .xm files in this folder"});
      continue;
    }
    std::sort(found.begin(), found.end());
    for (const std::string& input : found)
      items.push_back({input, output_of(input, options.output, options.format), ""});
  }
  // Two modules with one output (song.xm and song.XM, or the same base
  // name in two folders with -o): the first renders, the others fail.
  std::map<std::string, std::string> taken;
  for (Item& item : items) {
    if (!item.error.empty()) continue;
    std::error_code ec;
    fs::path key = fs::absolute(item.output, ec);
    if (ec) key = item.output;
    const auto [at, inserted] = taken.emplace(key.lexically_normal().string(), item.input);
    if (!inserted)
      item.error = item.input + ": its output " + item.output + " is also the output of " + at->second +
                   " (rendered from that one)";
  }
  return items;
}

// The cores this process may run on: its affinity where the system tells
// it, else the machine's count.
int available_cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

// What the renders share: the next item, the counts for the progress line,
// and standard error (failures and the line take turns there).
struct Batch {
  const Options* options = nullptr;
  std::vector<Item> items;
  std::vector<size_t> order;  // the items in the order they are taken: the largest files first
  std::atomic<size_t> next{0};
  std::atomic<int> done{0}, failed{0}, measured{0};
  std::atomic<int64_t> frames_done{0};   // frames rendered so far, every module
  std::atomic<int64_t> frames_known{0};  // the lengths of the modules measured so far
  int workers_left = 0;                  // under `finish_mutex`; `finished` tells when it falls to 0
  std::mutex finish_mutex;
  std::condition_variable finished;
  std::mutex err;
  bool progress = false;
  size_t line_width = 0;  // of the progress line on the screen (under `err`)

  void clear_line() {
    if (line_width == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(line_width), "");
    line_width = 0;
  }
  void report(const std::string& message) {
    const std::lock_guard<std::mutex> lock(err);
    if (progress) clear_line();
    fail(message);
  }
};

// One module's share of the progress counts.
class Counter : public RenderWatch {
 public:
  explicit Counter(Batch& batch) : batch_(batch) {}
  void begin(int64_t frames) override {
    if (frames > 0) batch_.frames_known += frames;
    ++batch_.measured;
  }
  void advance(int64_t done) override {
    batch_.frames_done += done - reported_;
    reported_ = done;
  }

 private:
  Batch& batch_;
  int64_t reported_ = 0;
};

void work(Batch& batch) {
  for (;;) {
    const size_t at = batch.next++;
    if (at >= batch.order.size()) break;
    const Item& item = batch.items[batch.order[at]];
    std::string error = item.error;
    if (error.empty()) {
      Counter counter(batch);
      render_file(*batch.options, item.input, item.output, &counter, error);
    }
    if (!error.empty()) {
      batch.report(error);
      ++batch.failed;
    }
    ++batch.done;
  }
  const std::lock_guard<std::mutex> lock(batch.finish_mutex);
  if (--batch.workers_left == 0) batch.finished.notify_all();
}

// "M:SS" or "H:MM:SS" of whole seconds.
std::string clock_of_seconds(double seconds) {
  const int64_t s = seconds > 0 ? static_cast<int64_t>(seconds + 0.5) : 0;
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(text, sizeof(text), "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  }
  return text;
}

// "12 of 38 files, 1:02:13.4 of audio rendered, 0:42 left, 1 failed". The
// time left scales the time so far by the audio still to render: the
// modules not measured yet count as long as the average of those that are.
std::string progress_text(const Batch& batch, double elapsed) {
  const int total = static_cast<int>(batch.items.size());
  const int done = batch.done, measured = batch.measured, failed = batch.failed;
  const int64_t frames_done = batch.frames_done, known = batch.frames_known;
  std::string text = std::to_string(done) + " of " + std::to_string(total) + " files, " +
                     format_clock(frames_done, batch.options->rate) + " of audio rendered";
  if (frames_done > 0 && measured > 0 && done < total) {
    const int unmeasured = total - (done > measured ? done : measured);
    const double estimate = static_cast<double>(known) + static_cast<double>(known) / measured * unmeasured;
    const double left = elapsed * (estimate - static_cast<double>(frames_done)) / static_cast<double>(frames_done);
    text += ", " + clock_of_seconds(left) + " left";
  }
  if (failed > 0) text += ", " + std::to_string(failed) + " failed";
  return text;
}

void draw(Batch& batch, double elapsed) {
  const std::lock_guard<std::mutex> lock(batch.err);
  const std::string text = fit_text(progress_text(batch, elapsed), terminal_columns() - 1);
  const size_t width = static_cast<size_t>(text_cells(text));
  std::fprintf(stderr, "\r%s%*s", text.c_str(),
               width < batch.line_width ? static_cast<int>(batch.line_width - width) : 0, "");
  batch.line_width = width > batch.line_width ? width : batch.line_width;
  std::fflush(stderr);
}

}  // namespace

int run_batch(const Options& options) {
  if (!options.output.empty()) {
    std::error_code ec;
    if (fs::exists(options.output, ec) && !fs::is_directory(options.output, ec)) {
      fail(options.output + ": is not a folder (--render writes a file per module into the folder -o names)");
      return EXIT_FAILED;
    }
    if (!fs::exists(options.output, ec) && !fs::create_directories(options.output, ec)) {
      fail(options.output + ": cannot create the folder (" + ec.message() + ")");
      return EXIT_FAILED;
    }
  }
  Batch batch;
  batch.options = &options;
  batch.items = collect(options);
  // The largest files first (the most samples, and mostly the longest
  // songs), so that no long render starts last while the other threads
  // have nothing left; failures known at once are reported first.
  std::vector<uintmax_t> sizes;
  for (const Item& item : batch.items) {
    std::error_code ec;
    const uintmax_t size = item.error.empty() ? fs::file_size(item.input, ec) : UINTMAX_MAX;
    sizes.push_back(ec ? 0 : size);
  }
  for (size_t i = 0; i < batch.items.size(); ++i) batch.order.push_back(i);
  std::stable_sort(batch.order.begin(), batch.order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  batch.progress = !options.quiet && terminal_stderr_is_tty();
  const int wanted = options.jobs > 0 ? options.jobs : available_cores();
  const int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(wanted), batch.items.size()));
  const auto started = std::chrono::steady_clock::now();
  const auto seconds_since_start = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  batch.workers_left = threads;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back(work, std::ref(batch));
  if (batch.progress) {
    // Redrawn five times a second until the last render ends.
    std::unique_lock<std::mutex> lock(batch.finish_mutex);
    while (batch.workers_left > 0) {
      lock.unlock();
      draw(batch, seconds_since_start());
      lock.lock();
      batch.finished.wait_for(lock, std::chrono::milliseconds(200), [&] { return batch.workers_left == 0; });
    }
  }
  for (std::thread& w : workers) w.join();
  if (batch.progress) {
    const std::lock_guard<std::mutex> lock(batch.err);
    batch.clear_line();
    const int rendered = batch.done - batch.failed;
    const double seconds = seconds_since_start();
    char took[32];
    std::snprintf(took, sizeof(took), "%.1f s", seconds);
    std::fprintf(stderr, "%d of %zu files rendered (%s of audio) in %s", rendered, batch.items.size(),
                 format_clock(batch.frames_done, options.rate).c_str(),
                 seconds < 60 ? took : clock_of_seconds(seconds).c_str());
    if (batch.failed > 0) std::fprintf(stderr, ", %d failed", batch.failed.load());
    std::fputc('\n', stderr);
  }
  return batch.failed > 0 ? EXIT_FAILED : EXIT_OK;
}
