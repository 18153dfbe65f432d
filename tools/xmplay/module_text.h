// module_text.h — the descriptive texts of an XM header (module and tracker
// name) as text for the terminal. The bytes are in the character set of the
// tracker that wrote them: DOS code page 437 for FastTracker 2 and other
// DOS-era trackers, ISO 8859-1 (Latin-1) for the later trackers that name
// themselves (MilkyTracker, OpenMPT, ...). Shown as UTF-8 where the locale
// is UTF-8, otherwise as printable ASCII with '?' for every other byte.
// Control characters (C0, DEL, and Latin-1's C1) are never passed through:
// each shows as '?', so that a file cannot send sequences to the terminal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum class TextCharset { ascii, cp437, latin1 };

// The character set of the names in a file whose tracker field (header
// bytes 38..57) holds `tracker`: Latin-1 for a tracker known to be later
// than the DOS ones, otherwise code page 437. `utf8`: false gives ascii.
TextCharset charset_for_tracker(const uint8_t* tracker, size_t length, bool utf8);

// `length` bytes of a header text with trailing blanks and NULs and leading
// blanks cut, converted as described above.
std::string header_text(const uint8_t* bytes, size_t length, TextCharset charset);

// True when the C library's locale from the environment (LC_ALL, LC_CTYPE,
// LANG) uses UTF-8, as it was at the first call (asked once). The program's
// own locale is left as it was.
bool locale_is_utf8(void);
