// module_file.h — loading an XM file for xmplay: the player's five file
// callbacks over stdio (or over a copy in memory, for standard input and
// pipes, where the loader's seeks cannot work), a message naming the file
// and the reason when the load fails, and the header's descriptive texts
// (module and tracker name, format version), which the player does not keep.
#pragma once
#include <string>
#include "module_text.h"
#include "xm_player.h"

// Installs the file callbacks.
void install_stdio_callbacks(void);

// The descriptive fields of an XM header (bytes 17 to 59): texts with
// trailing blanks and NULs cut, in UTF-8 where the locale is UTF-8 (see
// module_text.h), never with a control character.
struct ModuleTexts {
  std::string name;                               // bytes 17..36
  std::string tracker;                            // bytes 38..57
  int version_major = 0, version_minor = 0;       // bytes 59 and 58 (1.04 for FastTracker 2)
  TextCharset charset = TextCharset::ascii;       // how the names show on this terminal
  TextCharset utf8_charset = TextCharset::cp437;  // how they convert to UTF-8 (JSON)
  std::string tracker_utf8;                       // the texts in UTF-8 whatever the locale
  std::string name_utf8;
};

// Loads `path` ("-": standard input). A path that is not a regular file (a
// pipe, /dev/stdin, a terminal) is read to its end into memory first. On
// success fills `texts` (when given); on failure returns null and sets
// `error` to "NAME: reason".
XmModule* load_module_file(const std::string& path, std::string& error, ModuleTexts* texts = nullptr);

// How messages and the status line name `path`: "standard input" for "-".
std::string display_name(const std::string& path);
// The last component of a path (after '/' or '\'); "-" stays "-".
std::string file_name_of(const std::string& path);
