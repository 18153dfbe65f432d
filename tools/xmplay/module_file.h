// module_file.h — loading an XM file for xmplay: the player's five file
// callbacks over stdio, and a message naming the file and the reason when
// the load fails.
#pragma once
#include <string>
#include "xm_player.h"

// Installs the stdio file callbacks (files opened "rb").
void install_stdio_callbacks(void);

// Loads `path`. On failure returns null and sets `error` to "PATH: reason".
XmModule* load_module_file(const std::string& path, std::string& error);
