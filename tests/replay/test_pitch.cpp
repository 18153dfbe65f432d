// test_pitch.cpp — note to period: the Amiga periods (double-precision power,
// truncation, finetune interpolation toward the note's own period, the
// negative finetune at note 0) and the linear formula, as tables of known
// values, plus the ordering every period must keep.
#include <gtest/gtest.h>

#include "replay/pitch.h"

using namespace xmplayer;

namespace {

struct PeriodCase {
  int32_t note;
  int32_t finetune;
  int32_t period;
};

TEST(AmigaPeriod, KnownValuesWithoutFinetune) {
  const PeriodCase cases[] = {
      {0, 0, 27392}, {1, 0, 25854}, {11, 0, 14510}, {12, 0, 13696}, {47, 0, 1813},
      {48, 0, 1712}, {49, 0, 1615}, {60, 0, 856},   {95, 0, 113},   {96, 0, 107},
      {119, 0, 28},  {120, 0, 26},  {132, 0, 13},   {176, 0, 1},    {177, 0, 0},
  };
  for (const PeriodCase& c : cases) {
    EXPECT_EQ(amiga_period(c.note, c.finetune), c.period) << "note " << c.note;
  }
  // Every note from 177 up (the arpeggio reaches 270) has period 0.
  for (int32_t note = 177; note <= 270; ++note) EXPECT_EQ(amiga_period(note, 0), 0) << note;
}

TEST(AmigaPeriod, FinetuneInterpolatesTowardTheNotesOwnPeriod) {
  const PeriodCase cases[] = {
      {48, 127, 1616},
      {48, 64, 1664},
      {48, 1, 1712},
      {48, -1, 1712},
      {48, -128, 1813},
      {60, -64, 881},
      {11, 127, 13703},
      {1, -128, 27392},
      // Note 0 has no note below: a negative finetune is scaled by the
      // interval to note 1 and still lengthens the period.
      {0, -128, 28930},
      {0, 127, 25867},
  };
  for (const PeriodCase& c : cases) {
    EXPECT_EQ(amiga_period(c.note, c.finetune), c.period) << "note " << c.note << " finetune " << c.finetune;
  }
}

TEST(AmigaPeriod, NeverRisesWithNoteOrFinetune) {
  // Higher notes and higher finetunes never give a larger period; a sign
  // error in either interpolation branch breaks this somewhere.
  for (int32_t note = 1; note <= 270; ++note) {
    int32_t previous = amiga_period(note, -128);
    for (int32_t finetune = -127; finetune <= 127; ++finetune) {
      const int32_t period = amiga_period(note, finetune);
      ASSERT_LE(period, previous) << "note " << note << " finetune " << finetune;
      previous = period;
    }
    ASSERT_LE(amiga_period(note, 0), amiga_period(note - 1, 0)) << note;
  }
}

TEST(LinearPeriod, KnownValues) {
  const PeriodCase cases[] = {
      {48, 0, 4608},
      {48, -1, 4608},
      {48, -3, 4609},
      {48, 127, 4545},
      {48, -128, 4672},
      {0, 0, 7680},
      {95, 0, 1600},
      // The note is the unsigned real_note byte: 255 is far above, not below.
      {255, 0, 7680 - 255 * 64},
  };
  for (const PeriodCase& c : cases) {
    EXPECT_EQ(linear_period(static_cast<uint8_t>(c.note), c.finetune), c.period)
        << "note " << c.note << " finetune " << c.finetune;
  }
}

}  // namespace
