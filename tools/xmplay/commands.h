// commands.h — xmplay's three ways to run: play live, render offline,
// describe (--info). Each returns the exit status.
#pragma once
#include <string>
#include "options.h"

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // a file, the device or the output failed
constexpr int EXIT_USAGE = 2;

// Prints "xmplay: MESSAGE" on standard error.
void fail(const std::string& message);

int run_play(const Options& options);
int run_render(const Options& options);
int run_info(const Options& options);
