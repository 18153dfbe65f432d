// test_xmplay_text.cpp — xmplay's texts: the clock (one shape, tenths on the
// status line, milliseconds in --info), the status line fitted to any
// terminal width from 20 columns by dropping fields in a fixed order, the
// loop pass and the time within it, and module names from code page 437 or
// Latin-1 as UTF-8 without a control character; the tracker view's cells,
// its fitting to the width, the heard row, level bars and muted channels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "module_text.h"
#include "status.h"
#include "tracker_text.h"

namespace {

// Checks the text helpers that xmplay prints through, by comparing their output with exact strings
// and by sweeping terminal widths for rules that must hold at each one. The clock cases come first
// because the status line embeds the same clock text; the width cases then pin the columns at
// which a field gives way. Module names are checked byte by byte from a given character set to
// UTF-8. The tracker tests build a frame by hand and read back the finished lines, so they depend
// on line positions: two heading lines, then the pattern rows.
TEST(XmplayClock, OneShapeWithTenthsOrMilliseconds) {
  struct Case {
    int64_t frames;
    int32_t rate;
    const char* clock;
    const char* duration;
  };
  // Both forms cut off the digits they don't show. 21168 / 44100 is 0.48 s, giving 0:00.4 and
  // 0:00.480; one frame short of an hour stays 59:59.9 and doesn't turn into 1:00:00.0. The hours
  // field appears from 3600 s on, and -1 frames stands for an unknown length.
  const Case cases[] = {
      {0, 44100, "0:00.0", "0:00.000"},
      {22050, 44100, "0:00.5", "0:00.500"},    // --seconds 0.5
      {21168, 44100, "0:00.4", "0:00.480"},    // rounded down, never up
      {4318272, 44100, "1:37.9", "1:37.920"},  // 97.92 s
      {44100 * 3600 - 1, 44100, "59:59.9", "59:59.999"},
      {int64_t{44100} * 3723 + 4410, 44100, "1:02:03.1", "1:02:03.100"},
      {24000, 48000, "0:00.5", "0:00.500"},
      {-1, 44100, "-:--.-", "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_clock(c.frames, c.rate), c.clock) << c.frames;
    EXPECT_EQ(format_duration(c.frames, c.rate), c.duration) << c.frames;
  }
}

// Frame counts assume 44100 Hz, so the elapsed time is 61.3 s of 150 s. The title begins with a
// capital H and the file name with a small h, which lets a search for "heroes" find the file name
// only.
StatusLine sample_status() {
  StatusLine s;
  s.file = "heroes-heroes02.xm";
  s.title = "Heroes in the night";
  s.index = 2;
  s.count = 12;
  s.order = 7;
  s.row = 33;
  s.elapsed = 44100 * 61 + 4410 * 3;  // 1:01.3
  s.total = 44100 * 150;              // 2:30.0
  return s;
}

TEST(XmplayStatus, EveryWidthGetsOneRowWithFieldsDroppedInOrder) {
  const StatusLine s = sample_status();
  for (int columns = 20; columns <= 160; ++columns) {
    const std::string line = format_status(s, columns);
    // One column stays free at every width, so each limit is columns - 1.
    EXPECT_LE(text_cells(line), columns - 1) << columns << ": " << line;
    EXPECT_NE(line.find("1:01.3"), std::string::npos) << columns << ": " << line;  // the time always stays
    // A file name is shown whole or cut to at least 8 characters, never
    // as a stump such as "[" or "[1..".
    const size_t name_at = line.find("heroes");
    if (name_at != std::string::npos) {
      const size_t end = line.find("  ", name_at);
      // When no double space follows the name, end is npos and the difference is huge, so the
      // check passes. The two dots of a cut name count towards the 8.
      EXPECT_GE(end - name_at, 8u) << columns << ": " << line;
    } else {
      // The song index and the progress bar both open with '[', so neither may outlast the name.
      EXPECT_EQ(line.find('['), std::string::npos) << columns << ": " << line;
    }
  }
  struct Case {
    int columns;
    const char* line;
  };
  // Neighbouring widths pin the thresholds. Name, time and total take 18 + 2 + 15 = 35 cells,
  // which fit 36 columns but not 35; without the total they take 26 and fit 27. The bar has 20
  // cells: 61.3 / 150 * 20 is 8.17, so 8 are filled.
  const Case cases[] = {
      {120,
       "[2/12] heroes-heroes02.xm \"Heroes in the night\"  order   7  row  33  1:01.3 / 2:30.0 [########------------]"},
      {80, "[2/12] heroes-heroes02.xm \"Heroes in the..  order   7  row  33  1:01.3 / 2:30.0"},
      {72, "[2/12] heroes-heroes02.xm \"Heroe..  order   7  row  33  1:01.3 / 2:30.0"},
      {64, "[2/12] heroes-heroes02.xm  order   7  row  33  1:01.3 / 2:30.0"},
      {60, "heroes-heroes02.xm  order   7  row  33  1:01.3 / 2:30.0"},
      {55, "heroes-heroes02.xm  1:01.3 / 2:30.0"},
      {37, "heroes-heroes02.xm  1:01.3 / 2:30.0"},
      {36, "heroes-heroes02.xm  1:01.3 / 2:30.0"},
      {35, "heroes-heroes02.xm  1:01.3"},
      {27, "heroes-heroes02.xm  1:01.3"},
      {26, "heroes-heroes02..  1:01.3"},
      {20, "heroes-he..  1:01.3"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_status(s, c.columns), c.line) << c.columns;

  // Without the room for 8 characters of the name only the time is left.
  StatusLine narrow = s;
  // The clock grows to 9 cells. At 20 columns 19 - 9 - 2 leaves exactly 8 for the name; at 19
  // columns it leaves 7, so the name goes.
  narrow.elapsed = int64_t{44100} * 3723;
  EXPECT_EQ(format_status(narrow, 20), "heroes..  1:02:03.0");
  EXPECT_EQ(format_status(narrow, 19), "1:02:03.0");
}

TEST(XmplayStatus, TheFt2ReadingStaysUntilOnlyTheFileNameAndTimeFit) {
  StatusLine s = sample_status();
  s.ft2 = true;
  struct Case {
    int columns;
    const char* line;
  };
  // The mark and its gap cost 5 cells, moving each threshold up by 5: the total now needs 41
  // columns where it needed 36.
  const Case cases[] = {
      {120,
       "[2/12] heroes-heroes02.xm \"Heroes in the night\"  order   7  row  33  FT2  1:01.3 / 2:30.0 "
       "[########------------]"},
      {80, "[2/12] heroes-heroes02.xm \"Heroes i..  order   7  row  33  FT2  1:01.3 / 2:30.0"},
      {68, "[2/12] heroes-heroes02.xm  order   7  row  33  FT2  1:01.3 / 2:30.0"},
      {61, "heroes-heroes02.xm  order   7  row  33  FT2  1:01.3 / 2:30.0"},
      {60, "heroes-heroes02.xm  FT2  1:01.3 / 2:30.0"},
      {41, "heroes-heroes02.xm  FT2  1:01.3 / 2:30.0"},
      {40, "heroes-heroes02.xm  FT2  1:01.3"},
      {32, "heroes-heroes02.xm  FT2  1:01.3"},
      {31, "heroes-heroes02.xm  1:01.3"},
      {20, "heroes-he..  1:01.3"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_status(s, c.columns), c.line) << c.columns;
  for (int columns = 20; columns <= 160; ++columns) {
    const std::string line = format_status(s, columns);
    EXPECT_LE(text_cells(line), columns - 1) << columns << ": " << line;
    // Name, mark and time take 18 + 2 + 3 + 2 + 6 = 31 cells, hence 32 columns. Below that the
    // mark goes before the name is cut.
    EXPECT_EQ(line.find("FT2") != std::string::npos, columns >= 32) << columns << ": " << line;
  }
  // Beside the loop pass and "paused", which always stay.
  s.looping = true;
  s.paused = true;
  // A total shorter than the elapsed 61.3 s puts the song in its second pass, at 11.3 s.
  s.total = 44100 * 50;
  EXPECT_EQ(format_status(s, 60), "heroes-heroes02.xm  FT2  0:11.3 / 0:50.0  loop 2  paused");
  EXPECT_EQ(format_status(s, 45), "heroes-heroes02.xm  0:11.3  loop 2  paused");
}

TEST(XmplayStatus, LoopingShowsThePassAndTheTimeWithinIt) {
  StatusLine s;
  s.file = "short.xm";
  s.total = 44100 * 15;
  s.looping = true;
  struct Case {
    int64_t elapsed;
    const char* line;
  };
  // The pass is the whole number of totals elapsed plus one, and the clock shows the remainder: 18
  // s of 15 s is pass 2 at 3 s, with 3 / 15 * 20 = 4 bar cells. Exactly 30 s already belongs to
  // pass 3, with an empty bar.
  const Case cases[] = {
      {44100 * 3, "short.xm  order   0  row   0  0:03.0 / 0:15.0  loop 1 [####----------------]"},
      {44100 * 18, "short.xm  order   0  row   0  0:03.0 / 0:15.0  loop 2 [####----------------]"},
      {44100 * 30, "short.xm  order   0  row   0  0:00.0 / 0:15.0  loop 3 [--------------------]"},
  };
  for (const Case& c : cases) {
    s.elapsed = c.elapsed;
    EXPECT_EQ(format_status(s, 100), c.line);
  }
  s.elapsed = 44100 * 18;
  EXPECT_EQ(format_status(s, 40), "short.xm  0:03.0 / 0:15.0  loop 2");
  EXPECT_EQ(format_status(s, 30), "short.xm  0:03.0  loop 2");
  // The time and pass take 14 cells, leaving 3 for the name after its gap, too few to show it.
  EXPECT_EQ(format_status(s, 20), "0:03.0  loop 2");
}

// Widths count characters, not bytes, and the two dots are part of the width: five cells hold
// three letters and the dots.
TEST(XmplayStatus, FitTextCutsWholeCharacters) {
  EXPECT_EQ(fit_text("abcdef", 6), "abcdef");
  EXPECT_EQ(fit_text("abcdef", 5), "abc..");
  EXPECT_EQ(fit_text("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\xc3\xa9..");  // "éééé": never half a character
  EXPECT_EQ(text_cells("\xe2\x95\x94\xe2\x95\x90"), 2);                      // "╔═"
}

// The length is passed separately because the names may hold NUL bytes, where a plain C string
// would end.
std::string text_of(const char* bytes, size_t n, TextCharset cs) {
  return header_text(reinterpret_cast<const uint8_t*>(bytes), n, cs);
}

TEST(XmplayModuleText, NamesFromTheTrackersCharacterSetAsUtf8WithoutControls) {
  struct Case {
    const char* bytes;
    size_t length;
    TextCharset charset;
    const char* text;
  };
  // Spaces and NULs around a name are dropped. The same byte depends on the set: 0x9b is a cent
  // sign in code page 437 but a control in Latin-1, so it becomes '?'.
  const Case cases[] = {
      {"  Plain name  \0\0", 16, TextCharset::cp437, "Plain name"},
      {"\x80\x81\x82 \xe1 \x9b", 8, TextCharset::cp437, "\xc3\x87\xc3\xbc\xc3\xa9 \xc3\x9f \xc2\xa2"},  // Çüé ß ¢
      {"\xc9\xcd\xbb\xb0\xdb", 5, TextCharset::cp437, "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\xe2\x96\x91\xe2\x96\x88"},
      {"\xe0\xe3\xec\xfb\xff", 5, TextCharset::cp437, "\xce\xb1\xcf\x80\xe2\x88\x9e\xe2\x88\x9a\xc2\xa0"},  // απ∞√ nbsp
      {"\xe9t\xe9 \xfc", 5, TextCharset::latin1, "\xc3\xa9t\xc3\xa9 \xc3\xbc"},                             // été ü
      {"a\x1b[2Jb", 6, TextCharset::cp437, "a?[2Jb"},    // ESC never reaches the terminal
      {"a\x07\x7f\x0d", 4, TextCharset::cp437, "a???"},  // BEL, DEL, CR
      {"a\x9b\x85z", 4, TextCharset::latin1, "a??z"},    // Latin-1's C1 controls (CSI, NEL)
      {"\x80\xe9z", 3, TextCharset::ascii, "??z"},       // no UTF-8 locale: ASCII only
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.bytes, c.length, c.charset), c.text) << c.bytes;

  struct Tracker {
    const char* name;
    TextCharset charset;
  };
  // Each name fills exactly 20 bytes, padded with spaces or NULs, since that is the length passed
  // below. An unrecognised or blank name falls back to code page 437.
  const Tracker trackers[] = {
      {"FastTracker v2.00   ", TextCharset::cp437},  {"MilkyTracker        ", TextCharset::latin1},
      {"OpenMPT 1.31.00.00  ", TextCharset::latin1}, {"Sk@le Tracker\0\0\0\0\0\0\0", TextCharset::latin1},
      {"rst's SoundTracker  ", TextCharset::latin1}, {"DigiBooster Pro 2.21", TextCharset::latin1},
      {"Converted by MID2XM\0", TextCharset::cp437}, {"                    ", TextCharset::cp437},
  };
  for (const Tracker& t : trackers) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(t.name);
    EXPECT_EQ(charset_for_tracker(bytes, 20, true), t.charset) << t.name;
    EXPECT_EQ(charset_for_tracker(bytes, 20, false), TextCharset::ascii) << t.name;
  }
}

}  // namespace

TEST(XmplayTracker, CellsAsATrackerWritesThem) {
  struct Case {
    TrackerCell cell;
    CellForm form;
    const char* text;
  };
  // Fields are note, instrument, volume, effect and parameter. Notes count from 1 at C-0, so 50 is
  // 49 = 4 * 12 + 1, C#4. Instruments print in hexadecimal (128 is 80), volume 0x50 prints as 0x50
  // - 0x10 = 40, and effects above 9 continue through the letters: 0x21 = 33 is X.
  for (const Case& c : std::vector<Case>{
           {{1, 1, 0x50, 0x0A, 0x0F}, CellForm::full, "C-0 01 40 A0F"},
           {{96, 128, 0x10, 0x0F, 0x06}, CellForm::full, "B-7 80 00 F06"},
           {{50, 0, 0, 0, 0}, CellForm::full, "C#4 .. .. ..."},
           {{255, 0, 0x6F, 0x21, 0x11}, CellForm::full, "=== .. -F X11"},
           {{0, 3, 0xC4, 0x0E, 0x92}, CellForm::full, "... 03 P4 E92"},
           {{0, 0, 0x75, 0, 0x01}, CellForm::full, "... .. +5 001"},
           {{13, 2, 0x40, 1, 1}, CellForm::note_instrument, "C-1 02"},
           {{255, 2, 0x40, 1, 1}, CellForm::note, "==="},
       })
    EXPECT_EQ(cell_text(c.cell, c.form), c.text);
}

TEST(XmplayTracker, ViewFitsEveryWidthAndMarksTheHeardRow) {
  for (int channels : {4, 8, 32}) {
    for (int columns : {20, 80, 200}) {
      TrackerFrame f;
      f.channels = channels;
      f.pattern_rows = 64;
      f.row = 2;
      f.visible = 7;
      f.cells.assign(static_cast<size_t>(f.visible * channels), TrackerCell{1, 1, 0x50, 0x0A, 0x0F});
      f.levels.assign(static_cast<size_t>(channels), 255);
      f.muted = 0b10;
      const std::vector<std::string> lines = tracker_lines(f, columns);
      // An assertion that ends the test, because the lines are indexed below. Nine is two heading
      // lines plus the 7 visible rows.
      ASSERT_EQ(lines.size(), 9u);
      // Counts bytes, which is never less than the number of characters.
      for (const std::string& line : lines) EXPECT_LE(static_cast<int>(line.size()), columns - 1) << line;
      // This is the pattern row, not the line's index: row 2 sits in the middle of rows -1 to 5,
      // at lines[5].
      EXPECT_EQ(tracker_heard_row(lines), 2);
      EXPECT_EQ(lines[2], "");  // row -1: above the pattern
      EXPECT_EQ(lines[3].substr(0, 4), "   0");
      const TrackerLayout layout = tracker_layout(channels, columns);
      EXPECT_GE(layout.channels, 1);
      if (layout.channels == channels && layout.form == CellForm::full) {
        EXPECT_NE(lines[5].find("|C-0 01 40 A0F"), std::string::npos) << columns;
      }
      // Channel 2 is muted: marked, and its bar empty.
      if (layout.channels >= 2) {
        EXPECT_NE(lines[0].find(static_cast<int>(layout.form) >= 9 ? "|2 muted" : "|2m"), std::string::npos)
            << lines[0];
      }
    }
  }
  // 8 channels: every field at 200 columns, note and instrument at 80, notes
  // alone for the first channels at 20.
  EXPECT_EQ(tracker_layout(8, 200).form, CellForm::full);
  // The row number takes 4 cells. Eight full cells with their bars need 4 + 8 * 14 = 116, too many
  // for 79; note and instrument need 4 + 8 * 7 = 60.
  EXPECT_EQ(tracker_layout(8, 80).form, CellForm::note_instrument);
  const TrackerLayout narrow = tracker_layout(8, 20);
  EXPECT_EQ(narrow.form, CellForm::note);
  // Three notes take 4 + 3 * 4 = 16 cells; a fourth would need 20 of the 19 available.
  EXPECT_EQ(narrow.channels, 3);
}

TEST(XmplayTracker, ChannelsBeyondTheWidthShowFromTheChosenBank) {
  TrackerFrame f;
  f.channels = 32;
  f.first_channel = 10;
  f.visible = 1;
  f.cells.assign(32, TrackerCell{});
  // Cells are indexed by the song's channel, not by the position on screen: index 10 counts from 0
  // and is labelled 11. Note 49 is 48 = 4 * 12, C-4.
  f.cells[10] = TrackerCell{49, 0, 0, 0, 0};
  const std::vector<std::string> lines = tracker_lines(f, 40);
  EXPECT_EQ(lines[0].substr(0, 8), "    |11 ");
  EXPECT_EQ(lines[2].substr(0, 8), ">  0|C-4");
}
