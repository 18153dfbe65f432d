// test_demo_text.cpp — the compo filler's fixed texts: the logo's dimensions
// and characters, the scroller text, and the scroller window, which wraps
// from the end of the text to its start and repeats every 261 steps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "logo.h"
#include "scroller.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    lines.push_back(text.substr(start, lf - start));
  EXPECT_EQ(start, text.size()) << "text after the last line feed";
  return lines;
}

TEST(DemoLogo, SevenLinesOfTheGivenLengthsAndCharacters) {
  std::string logo = DEMO_LOGO;
  EXPECT_EQ(logo.size(), 428u);
  std::vector<std::string> lines = lines_of(logo);
  ASSERT_EQ(lines.size(), 7u);
  const size_t lengths[] = {29, 77, 78, 74, 74, 74, 15};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(lines[i].size(), lengths[i]) << "line " << i + 1;
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[i].find_first_not_of("_|/\\ "), std::string::npos) << "line " << i + 1;
  EXPECT_EQ(lines[6].substr(0, 11), "\t\t\t\t       ");
  EXPECT_EQ(lines[6].substr(11).find_first_not_of("_|/\\"), std::string::npos);
}

TEST(DemoScroller, TextIsExact) {
  EXPECT_EQ(std::strlen(SCROLLER_TEXT), 261u);
  EXPECT_EQ(std::string(SCROLLER_TEXT),
            "  GRUNDEL presents you a new fancy compo filler for all your competition cruft addition needs! "
            "Greetings to Thornweaver, no-one ever greets those guys, right? Time for credits!  music: "
            "tarvelino   code&ascii: ruvik   Released at COPPER VALE    SKROLLER LOOPS!  ");
}

std::string window_at(const char* text, uint32_t offset) {
  char window[SCROLLER_WIDTH];
  scroller_window(text, offset, window);
  return std::string(window, SCROLLER_WIDTH);
}

TEST(DemoScroller, WindowWrapsAndRepeatsEvery261Steps) {
  const std::string text = SCROLLER_TEXT;
  EXPECT_EQ(window_at(SCROLLER_TEXT, 0), text.substr(0, 79));
  EXPECT_EQ(window_at(SCROLLER_TEXT, 1), text.substr(1, 79));
  // Near the end the window runs on into the start of the text.
  EXPECT_EQ(window_at(SCROLLER_TEXT, 250), text.substr(250) + text.substr(0, 68));
  EXPECT_EQ(window_at(SCROLLER_TEXT, 261), window_at(SCROLLER_TEXT, 0));
  EXPECT_EQ(window_at(SCROLLER_TEXT, 261 + 17), window_at(SCROLLER_TEXT, 17));
  // Unsigned 32-bit: at offset 2^32 - 1 the first column is index
  // 4294967295 mod 261 = 102, and offset + 1 wraps to 0 for the rest.
  EXPECT_EQ(window_at(SCROLLER_TEXT, 0xFFFFFFFFu), text.substr(102, 1) + text.substr(0, 78));
}

TEST(DemoScroller, LengthIsTakenFromTheTextEachTime) {
  // A text shorter than the window repeats across it.
  EXPECT_EQ(window_at("abc", 1).substr(0, 7), "bcabcab");
  EXPECT_EQ(scroller_char("abc", 2, 78), "abc"[(2 + 78) % 3]);
}

}  // namespace
