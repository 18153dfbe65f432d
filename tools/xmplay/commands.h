// commands.h — xmplay's ways to run: play live, render offline (one file,
// or many with --render), describe (--info). Each returns the exit status.
#pragma once
#include <string>
#include "options.h"

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // a file, the device or the output failed
constexpr int EXIT_USAGE = 2;

// Why --ft2 (or the reading key) cannot be had: the library was built
// without that reading (XM_FT2_READING off, as in the size build).
constexpr const char* NO_FT2_TEXT = "the FT2 reading is not in this build of the player (XM_FT2_READING off)";

// Why --interpolation other than linear (or the interpolation key) cannot
// be had: the library was built without them (XM_INTERPOLATIONS off).
constexpr const char* NO_INTERPOLATION_TEXT =
    "only the linear interpolation is in this build of the player (XM_INTERPOLATIONS off)";

// Prints "xmplay: MESSAGE" on standard error.
void fail(const std::string& message);

int run_play(const Options& options);
int run_render(const Options& options);
int run_batch(const Options& options);
int run_info(const Options& options);
