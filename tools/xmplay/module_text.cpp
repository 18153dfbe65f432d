// module_text.cpp — header texts from code page 437 or Latin-1 to UTF-8.
#include "module_text.h"

#include <clocale>
#include <cstring>
#include <string>
#if !defined(_WIN32)
#include <langinfo.h>
#endif

namespace {

// Unicode code points of code page 437's bytes 0x80..0xFF (accented
// letters, box drawing, Greek and mathematical signs).
constexpr uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Trackers that write Latin-1 names: the start of their tracker field.
constexpr const char* LATIN1_TRACKERS[] = {
    "MilkyTracker",  "OpenMPT",     "ModPlug Tracker",    "MadTracker",  "Sk@le Tracker",
    "Skale Tracker", "BeRoTracker", "rst's SoundTracker", "DigiBooster",
};

void put_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

TextCharset charset_for_tracker(const uint8_t* tracker, size_t length, bool utf8) {
  if (!utf8) return TextCharset::ascii;
  for (const char* name : LATIN1_TRACKERS) {
    const size_t n = std::strlen(name);
    if (n <= length && std::memcmp(tracker, name, n) == 0) return TextCharset::latin1;
  }
  return TextCharset::cp437;
}

std::string header_text(const uint8_t* bytes, size_t length, TextCharset charset) {
  size_t end = length;
  while (end > 0 && (bytes[end - 1] == 0 || bytes[end - 1] == ' ')) --end;
  size_t begin = 0;
  while (begin < end && bytes[begin] == ' ') ++begin;
  std::string text;
  for (size_t i = begin; i < end; ++i) {
    const uint8_t b = bytes[i];
    if (b >= 0x20 && b < 0x7F) {
      text += static_cast<char>(b);
    } else if (b >= 0x80 && charset == TextCharset::cp437) {
      put_utf8(text, CP437_HIGH[b - 0x80]);
    } else if (b >= 0xA0 && charset == TextCharset::latin1) {
      put_utf8(text, b);  // Latin-1 is Unicode's first 256 code points
    } else {
      text += '?';  // a control character, or no way to show the byte
    }
  }
  return text;
}

bool locale_is_utf8(void) {
#if defined(_WIN32)
  return false;  // the console's code page decides there; names stay ASCII
#else
  // Looked up once: the look-up sets the program's locale for a moment,
  // which must not happen while other threads (batch rendering's) read it.
  static const bool utf8 = [] {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = current ? current : "C";
    bool is_utf8 = false;
    if (std::setlocale(LC_CTYPE, "")) {
      const char* codeset = nl_langinfo(CODESET);
      is_utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return is_utf8;
  }();
  return utf8;
#endif
}
