// fuzz_replay_main.cpp — runs a fuzz target's entry over files and folders
// without libFuzzer (for reproducing a finding with any compiler or a
// debugger): fuzz_loader_replay FILE_OR_DIR...
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Hands each file named on the command line, or lying directly in a named folder, to the linked
// target's entry as one in-memory input, one after another in the same process. The targets report
// a finding by calling abort(), which ends the run at that input, so the failure count and exit
// code 1 stand only for files that could not be opened.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int run_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    fprintf(stderr, "%s: cannot open\n", path.string().c_str());
    return 1;
  }
  // The extra parentheses keep this from parsing as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  printf("%s: ok (%zu bytes)\n", path.string().c_str(), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h")) {
    printf(
        "usage: %s FILE_OR_DIR...\n"
        "Runs the fuzz target once per file (every file of a folder, sorted).\n",
        argv[0]);
    return argc < 2 ? 2 : 0;
  }
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      std::vector<std::filesystem::path> files;
      // Subfolders are not entered; the sort makes the run order repeatable, since directory
      // iteration has none.
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) failures += run_file(f);
    } else {
      failures += run_file(p);
    }
  }
  return failures ? 1 : 0;
}
