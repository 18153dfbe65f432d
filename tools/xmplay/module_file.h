// module_file.h — loading an XM file for xmplay: the player's five file
// callbacks over stdio, a message naming the file and the reason when the
// load fails, and the header's descriptive texts (module and tracker name,
// format version), which the player does not keep.
#pragma once
#include <string>
#include "xm_player.h"

// Installs the stdio file callbacks (files opened "rb").
void install_stdio_callbacks(void);

// Loads `path`. On failure returns null and sets `error` to "PATH: reason".
XmModule* load_module_file(const std::string& path, std::string& error);

// The descriptive fields of an XM header (bytes 17 to 59): texts with
// trailing blanks and NULs cut, and every byte outside printable ASCII
// shown as '?', so that a file cannot send control sequences to the
// terminal.
struct ModuleTexts {
  std::string name;     // bytes 17..36
  std::string tracker;  // bytes 38..57
  int version_major = 0, version_minor = 0;  // bytes 59 and 58 (1.04 for FastTracker 2)
};
// Reads them from `path`; false when the file has fewer than 60 bytes.
bool read_module_texts(const std::string& path, ModuleTexts& texts);

// The last component of a path (after '/' or '\').
std::string file_name_of(const std::string& path);
