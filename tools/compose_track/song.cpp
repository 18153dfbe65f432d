// The demo tune "Copper Vale Glow" as data: chords, melodies, drum steps,
// and one small builder per pattern. Rows are sixteenths (16 per bar,
// 4 bars per pattern); speed 6 at 130 BPM.
//
// Form (orders):  0 intro  1 intro + groove  2 A1  3 A2  4 B1  5 B2
//                 6 breakdown  7 build (48 rows, ends with a pattern break)
//                 8 A1  9 A2  10 B1  11 B2 (both with a second voice)
//                 -> restart at order 2
#include "song.h"

#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include "instruments.h"
#include "score.h"

namespace compose {

namespace {

enum : int {
    CH_KICK,
    CH_SNARE,
    CH_HAT,
    CH_BASS,
    CH_LEAD,
    CH_ECHO,  // the lead, a dotted eighth later, quieter and panned away
    CH_ARP,
    CH_PAD,                   // three pad voices: CH_PAD .. CH_PAD + 2
    CH_HARMONY = CH_PAD + 3,  // a chord tone under the lead, in the second pass of the chorus
    NUM_CHANNELS
};

constexpr int ROWS = 64;
constexpr int ECHO_DELAY_ROWS = 3;
constexpr uint8_t TEMPO_BPM = 130, SPEED = 6;

// Volume-column byte for "set volume v" (v = 0..64).
constexpr uint8_t vol(int v) { return static_cast<uint8_t>(0x10 + v); }

// ---- harmony -------------------------------------------------------------

struct Chord {
    const char* name;
    const char* bass;    // low root; the bass's high notes are an octave up
    const char* arp;     // arpeggio base note
    uint8_t arp_param;   // 0xy: minor 0x37, major 0x47
    const char* pad[3];  // voicing; neighbouring chords move by small steps
};

const Chord CHORDS[] = {
    {"Am", "A-2", "A-4", 0x37, {"A-3", "C-4", "E-4"}}, {"F", "F-2", "F-4", 0x47, {"A-3", "C-4", "F-4"}},
    {"C", "C-3", "C-5", 0x47, {"G-3", "C-4", "E-4"}},  {"G", "G-2", "G-4", 0x47, {"G-3", "B-3", "D-4"}},
    {"Dm", "D-3", "D-5", 0x37, {"A-3", "D-4", "F-4"}}, {"Em", "E-2", "E-4", 0x37, {"G-3", "B-3", "E-4"}},
    {"E", "E-2", "E-4", 0x47, {"G#3", "B-3", "E-4"}},
};

const Chord& chord(const char* name) {
    for (const Chord& c : CHORDS)
        if (std::strcmp(c.name, name) == 0) return c;
    throw std::invalid_argument(std::string("song: unknown chord ") + name);
}

// ---- melodies (score.h notation) -------------------------------------------

// Verse, over Am F C G: a question ...
const char* const LEAD_A1 =
    "E-5*3 D-5*3 C-5*2 D-5*2 E-5*6 "
    "F-5*3 E-5*3 C-5*2 A-4*6~452 ^*2 "
    "G-5*3 E-5*3 C-5*2 E-5*2 G-5*2 C-6*4 "
    "B-5*4 A-5*2 G-5*2 D-5*6~452 ^*2";
// ... and its answer, climbing into the chorus.
const char* const LEAD_A2 =
    "E-5*3 D-5*3 C-5*2 D-5*2 E-5*2 A-5*4 "
    "C-6*3 A-5*3 F-5*2 A-5*4 G-5*4~452 "
    "E-5*3 G-5*3 C-6*2 B-5*2 G-5*2 E-5*4 "
    "D-5*6~452 B-4*2 C-5*2 D-5*4 ^*2";
// Chorus, over F G Em Am: long notes, a glide up to the top E.
const char* const LEAD_B1 =
    "A-5*6~452 G-5*2 F-5*2 G-5*2 A-5*4 "
    "B-5*6~452 A-5*2 G-5*2 A-5*2 B-5*4 "
    "G-5*4 B-5*4 E-6/310*8~452 "
    "C-6*3 B-5*3 A-5*8~452 ^*2";
// Chorus again, over F G E E: ends on the dominant, back to the verse's E.
const char* const LEAD_B2 =
    "A-5*6~452 G-5*2 F-5*2 G-5*2 A-5*4 "
    "B-5*6~452 C-6*2 D-6*6~452 ^*2 "
    "G#5*4 B-5*4 E-6*4 D-6*4 "
    "B-5*6~452 G#5*2 E-5*6~452 ^*2";
// Breakdown, over F C Dm E: slow and soft, falling off at the end.
const char* const LEAD_BREAK =
    "C-6*8~452 A-5*8~452 "
    "G-5*8~452 E-5*8~452 "
    "F-5*6 E-5*2 D-5*8~452 "
    "E-5*4 G#5*4 B-5*4~452 .~202%61*4";
// Build: two bars of rest, then a rising pitch sweep that swells in.
const char* const LEAD_BUILD = "^*32 E-5@20%71~103*16";

// ---- drums (one character per row) -----------------------------------------

const Hit KICK_KIT[] = {
    {'x', "C-4", INS_KICK, 0, 0, 0},
};
const Hit SNARE_KIT[] = {
    {'x', "C-4", INS_SNARE, 0, 0, 0},
    {'X', "C-4", INS_SNARE, vol(60), 0, 0},
    {'s', "C-4", INS_SNARE, vol(26), 0, 0},
    {'g', "C-4", INS_SNARE, vol(14), 'E', 0xD2},  // ghost note, a third of a row late
};
const Hit HAT_KIT[] = {
    {'c', "C-4", INS_HAT, vol(22), 0, 0},       // closed, on the beat
    {'C', "C-4", INS_HAT, 0, 0, 0},             // closed, off the beat
    {'s', "C-4", INS_HAT, vol(16), 'E', 0xD1},  // swung sixteenth, one tick late
    {'o', "C-5", INS_HAT, 0, 0, 0},             // open
    {'O', "C-5", INS_HAT, vol(48), 0, 0},       // open, loud: the crash of a new section
};

const char* const KICK_FOUR = "x...x...x...x...";
const char* const KICK_PUSH = "x...x...x...x.x.";
const char* const SNARE_BACK = "....x.......x...";
const char* const SNARE_GHOST = "....x..g....x..g";
const char* const SNARE_FILL = "....x.......x.xx";
const char* const SNARE_ROLL = "....x...x.s.xXXX";
const char* const HAT_EIGHTHS = "c.C.c.C.c.C.c.C.";
const char* const HAT_SWING = "csCscsCscsCscsCs";
const char* const HAT_OPEN_OFFBEATS = "..o...o...o...o.";
const char* const NONE = "................";

// Bass rhythm per bar: L low root, H an octave up, S glide to the next
// chord's low root, '.' the note sounds on.
const char* const BASS_OCTAVES = "L.H.L.H.L.H.L.H.";
const char* const BASS_OCTAVES_SLIDE = "L.H.L.H.L.H.L.S.";
const char* const BASS_GALLOP = "L.LHL.LHL.LHL.LH";
const char* const BASS_GALLOP_SLIDE = "L.LHL.LHL.LHL.S.";
const char* const BASS_HALVES = "L.......H.......";
const char* const BASS_EIGHTHS = "L.L.L.L.L.L.L.L.";

// ---- per-bar writers -------------------------------------------------------

void put_bass(xmw::Pattern& p, int bar, const Chord& c, const Chord& next, const char* rhythm) {
    const uint8_t low = xmw::note_number(c.bass);
    const uint8_t next_low = xmw::note_number(next.bass);
    for (int i = 0; i < ROWS_PER_BAR; ++i) {
        xmw::Cell& cell = p.at(bar * ROWS_PER_BAR + i, CH_BASS);
        switch (rhythm[i]) {
            case 'L':
                cell.note = low;
                cell.instrument = INS_BASS;
                break;
            case 'H':
                cell.note = static_cast<uint8_t>(low + 12);
                cell.instrument = INS_BASS;
                break;
            case 'S':  // tone portamento, 2 semitones a tick: a quick slur into the next bar
                cell.note = next_low;
                cell.effect = effect_number('3');
                cell.param = 0x20;
                break;
            case '.': continue;
            default: throw std::invalid_argument(std::string("song: bad bass rhythm ") + rhythm);
        }
    }
}

// The chord's arpeggio (0xy on every row) on a note held for the bar; the
// arp instrument's looped envelope gates it in eighths. With `fade_from` > 0
// the bar starts at that volume and rises by 8 over the bar (fine slides).
void put_arp(xmw::Pattern& p, int bar, const Chord& c, int fade_from = 0) {
    const int row0 = bar * ROWS_PER_BAR;
    xmw::Cell& first = p.at(row0, CH_ARP);
    first.note = xmw::note_number(c.arp);
    first.instrument = INS_ARP;
    if (fade_from > 0) first.volume = vol(fade_from);
    for (int i = 0; i < ROWS_PER_BAR; ++i) {
        xmw::Cell& cell = p.at(row0 + i, CH_ARP);
        cell.effect = effect_number('0');
        cell.param = c.arp_param;
        if (fade_from > 0 && i % 2 == 1) cell.volume = 0x91;  // fine volume slide up by 1
    }
}

// Pad chord: a fresh swell when `retrigger`; otherwise each voice glides
// (3xx, no instrument: the envelopes keep running) to its new note. Without
// a `previous` chord every voice gets its glide, whatever played before.
void put_pad(xmw::Pattern& p, int bar, const Chord& c, const Chord* previous, bool retrigger) {
    static const uint8_t SPREAD[3] = {0x50, 0x80, 0xB0};  // effect 8xx panning of the three voices
    const int row = bar * ROWS_PER_BAR;
    for (int v = 0; v < 3; ++v) {
        const uint8_t note = xmw::note_number(c.pad[v]);
        xmw::Cell& cell = p.at(row, CH_PAD + v);
        if (retrigger) {
            cell.note = note;
            cell.instrument = INS_PAD;
            cell.effect = effect_number('8');
            cell.param = SPREAD[v];
        } else if (!previous || note != xmw::note_number(previous->pad[v])) {
            cell.note = note;
            cell.effect = effect_number('3');
            cell.param = 0x20;
        }
    }
}

// Second voice: every lead note gets the highest tone of its bar's chord at
// least a minor third below it (chord tones, so it never rubs against the
// pad); durations, glides and effects follow the lead.
void put_second_voice(xmw::Pattern& p, const char* const chords[4]) {
    for (int row = 0; row < p.rows; ++row) {
        xmw::Cell cell = p.at(row, CH_LEAD);
        if (cell.note == 0 && cell.effect == 0 && cell.volume == 0) continue;
        if (cell.note != 0 && cell.note != NOTE_KEY_OFF) {
            const Chord& c = chord(chords[row / ROWS_PER_BAR]);
            const int root = (xmw::note_number(c.bass) - 1) % 12;
            const int third = c.arp_param >> 4, fifth = c.arp_param & 15;
            int n = cell.note - 3;
            for (;; --n) {
                const int interval = ((n - 1) % 12 - root + 12) % 12;
                if (interval == 0 || interval == third || interval == fifth) break;
            }
            cell.note = static_cast<uint8_t>(n);
        }
        if (cell.instrument) cell.instrument = INS_HARMONY;
        p.at(row, CH_HARMONY) = cell;
    }
}

// ---- sections --------------------------------------------------------------

struct Groove {
    const char* kick[4];
    const char* snare[4];
    const char* hat[4];
    const char* bass[4];
};

void put_groove(xmw::Pattern& p, const Groove& g, const char* const chords[4], const char* next_chord) {
    for (int bar = 0; bar < 4; ++bar) {
        const int row = bar * ROWS_PER_BAR;
        put_steps(p, CH_KICK, row, g.kick[bar], KICK_KIT, static_cast<int>(std::size(KICK_KIT)));
        put_steps(p, CH_SNARE, row, g.snare[bar], SNARE_KIT, static_cast<int>(std::size(SNARE_KIT)));
        put_steps(p, CH_HAT, row, g.hat[bar], HAT_KIT, static_cast<int>(std::size(HAT_KIT)));
        const Chord& next = chord(bar < 3 ? chords[bar + 1] : next_chord);
        if (g.bass[bar]) put_bass(p, bar, chord(chords[bar]), next, g.bass[bar]);
    }
}

// Harmony for a whole pattern: arpeggio and pad. The pad swells anew at
// the first bar when `pad_retrigger`, otherwise it glides on from whatever
// chord the previous pattern ended with.
void put_harmony(xmw::Pattern& p, const char* const chords[4], bool pad_retrigger, int arp_fade_from = 0) {
    for (int bar = 0; bar < 4; ++bar) {
        const Chord& c = chord(chords[bar]);
        put_arp(p, bar, c, arp_fade_from > 0 ? arp_fade_from + 8 * bar : 0);
        put_pad(p, bar, c, bar > 0 ? &chord(chords[bar - 1]) : nullptr, bar == 0 && pad_retrigger);
    }
}

// The lead line and its echo (the echo instrument is quieter; volumes set
// in the line are scaled to 40% for it).
void put_lead(xmw::Pattern& p, const char* line, uint8_t volume = 0) {
    put_line(p, CH_LEAD, 0, INS_LEAD, line, volume);
    put_echo(p, CH_LEAD, CH_ECHO, ECHO_DELAY_ROWS, INS_ECHO, 40);
}

const char* const VERSE[4] = {"Am", "F", "C", "G"};
const char* const CHORUS_1[4] = {"F", "G", "Em", "Am"};
const char* const CHORUS_2[4] = {"F", "G", "E", "E"};
const char* const BREAKDOWN[4] = {"F", "C", "Dm", "E"};

xmw::Pattern intro() {
    xmw::Pattern p = xmw::empty_pattern(NUM_CHANNELS, ROWS);
    put_effect(p, CH_KICK, 0, 'F', SPEED);
    put_effect(p, CH_SNARE, 0, 'F', TEMPO_BPM);
    put_harmony(p, VERSE, true, 8);
    put_steps(p, CH_HAT, 2 * ROWS_PER_BAR, HAT_OPEN_OFFBEATS, HAT_KIT, static_cast<int>(std::size(HAT_KIT)));
    put_steps(p, CH_HAT, 3 * ROWS_PER_BAR, HAT_OPEN_OFFBEATS, HAT_KIT, static_cast<int>(std::size(HAT_KIT)));
    return p;
}

xmw::Pattern intro_groove() {
    xmw::Pattern p = xmw::empty_pattern(NUM_CHANNELS, ROWS);
    const Groove g{{KICK_FOUR, KICK_FOUR, KICK_FOUR, KICK_PUSH},
                   {NONE, NONE, NONE, SNARE_ROLL},
                   {HAT_EIGHTHS, HAT_EIGHTHS, HAT_EIGHTHS, HAT_EIGHTHS},
                   {BASS_OCTAVES, BASS_OCTAVES, BASS_OCTAVES, BASS_OCTAVES_SLIDE}};
    put_groove(p, g, VERSE, "Am");
    put_harmony(p, VERSE, false);
    return p;
}

xmw::Pattern verse(const char* lead, const char* snare_fill, const char* next_chord) {
    xmw::Pattern p = xmw::empty_pattern(NUM_CHANNELS, ROWS);
    const Groove g{{KICK_FOUR, KICK_FOUR, KICK_FOUR, KICK_PUSH},
                   {SNARE_BACK, SNARE_BACK, SNARE_BACK, snare_fill},
                   {"O.C.c.C.c.C.c.C.", HAT_EIGHTHS, HAT_EIGHTHS, HAT_EIGHTHS},
                   {BASS_OCTAVES, BASS_OCTAVES, BASS_OCTAVES, BASS_OCTAVES_SLIDE}};
    put_groove(p, g, VERSE, next_chord);
    put_harmony(p, VERSE, false);
    put_lead(p, lead);
    return p;
}

xmw::Pattern chorus(const char* const chords[4], const char* lead, const char* bass_end, const char* next_chord,
                    bool second_voice) {
    xmw::Pattern p = xmw::empty_pattern(NUM_CHANNELS, ROWS);
    const Groove g{{KICK_PUSH, KICK_PUSH, KICK_PUSH, KICK_PUSH},
                   {SNARE_GHOST, SNARE_GHOST, SNARE_GHOST, SNARE_ROLL},
                   {"OsCscsCscsCscsCs", HAT_SWING, HAT_SWING, HAT_SWING},
                   {BASS_GALLOP, BASS_GALLOP, BASS_GALLOP, bass_end}};
    put_groove(p, g, chords, next_chord);
    put_harmony(p, chords, false);
    put_lead(p, lead);
    if (second_voice) put_second_voice(p, chords);
    return p;
}

xmw::Pattern breakdown() {
    xmw::Pattern p = xmw::empty_pattern(NUM_CHANNELS, ROWS);
    const Groove g{{NONE, NONE, NONE, NONE},
                   {NONE, NONE, NONE, NONE},
                   {"........o.......", "........o.......", "........o.......", "........o...o.o."},
                   {BASS_HALVES, BASS_HALVES, BASS_HALVES, BASS_HALVES}};
    put_groove(p, g, BREAKDOWN, "F");
    put_harmony(p, BREAKDOWN, true);
    put_lead(p, LEAD_BREAK, vol(40));
    // The pad fades out over the last beats (A01: -1 a tick); the build fades it back in.
    for (int v = 0; v < 3; ++v)
        for (int row = 58; row < 63; ++row) put_effect(p, CH_PAD + v, row, 'A', 0x01);
    return p;
}

// Three bars of build-up, then D00 on its 48th row jumps to the verse.
xmw::Pattern build() {
    xmw::Pattern p = xmw::empty_pattern(NUM_CHANNELS, ROWS);
    const char* const chords[4] = {"F", "G", "E", "E"};
    const Groove g{{NONE, KICK_FOUR, KICK_FOUR, NONE},
                   {"s...s...s...s...", "s.s.s.s.s.s.s.s.", NONE, NONE},
                   {NONE, HAT_EIGHTHS, HAT_SWING, NONE},
                   {BASS_HALVES, BASS_EIGHTHS, BASS_EIGHTHS, nullptr}};
    put_groove(p, g, chords, "Am");
    // Snare roll: every row a hit retriggered at tick 3 (E93), the last beat
    // at ticks 2 and 4 (E92), swelling from 24 to 64.
    for (int i = 0; i < ROWS_PER_BAR; ++i) {
        xmw::Cell& cell = p.at(2 * ROWS_PER_BAR + i, CH_SNARE);
        cell.note = xmw::note_number("C-4");
        cell.instrument = INS_SNARE;
        cell.volume = vol(24 + i * 40 / 15);
        cell.effect = effect_number('E');
        cell.param = i < 12 ? 0x93 : 0x92;
    }
    for (int bar = 0; bar < 3; ++bar) {
        put_arp(p, bar, chord(chords[bar]));
        put_pad(p, bar, chord(chords[bar]), bar > 0 ? &chord(chords[bar - 1]) : nullptr, false);
    }
    // The pad comes back: A10 adds 1 a tick, 5 a row (ticks 1..5); a fine
    // slide in the volume column supplies the rest of its sample volume.
    for (int v = 0; v < 3; ++v) {
        int row = 1;
        for (; row <= PAD_VOLUME / 5; ++row) put_effect(p, CH_PAD + v, row, 'A', 0x10);
        if (PAD_VOLUME % 5) p.at(row, CH_PAD + v).volume = static_cast<uint8_t>(0x90 + PAD_VOLUME % 5);
    }
    put_lead(p, LEAD_BUILD);
    put_effect(p, CH_KICK, 3 * ROWS_PER_BAR - 1, 'D', 0x00);
    return p;
}

}  // namespace

xmw::Module make_track() {
    xmw::Module m;
    m.name = "Copper Vale Glow";
    m.tracker = "compose-track";  // the field holds 20 characters
    m.channels = NUM_CHANNELS;
    m.flags = 1;  // linear frequencies
    m.speed = SPEED;
    m.bpm = TEMPO_BPM;

    enum { P_INTRO, P_INTRO_GROOVE, P_A1, P_A2, P_B1, P_B2, P_BREAK, P_BUILD, P_B1_TWO_VOICES, P_B2_TWO_VOICES };
    m.patterns.push_back(intro());
    m.patterns.push_back(intro_groove());
    m.patterns.push_back(verse(LEAD_A1, SNARE_FILL, "Am"));
    m.patterns.push_back(verse(LEAD_A2, SNARE_ROLL, "F"));
    m.patterns.push_back(chorus(CHORUS_1, LEAD_B1, BASS_GALLOP_SLIDE, "F", false));
    m.patterns.push_back(chorus(CHORUS_2, LEAD_B2, BASS_GALLOP, "Am", false));
    m.patterns.push_back(breakdown());
    m.patterns.push_back(build());
    m.patterns.push_back(chorus(CHORUS_1, LEAD_B1, BASS_GALLOP_SLIDE, "F", true));
    m.patterns.push_back(chorus(CHORUS_2, LEAD_B2, BASS_GALLOP, "Am", true));
    // The verse opens both times with the tempo, so the loop needs nothing from the intro.
    put_effect(m.patterns[P_A1], CH_KICK, 0, 'F', TEMPO_BPM);
    put_effect(m.patterns[P_A1], CH_SNARE, 0, 'F', SPEED);

    // clang-format off
    m.orders = {P_INTRO, P_INTRO_GROOVE, P_A1, P_A2, P_B1, P_B2, P_BREAK, P_BUILD,
                P_A1, P_A2, P_B1_TWO_VOICES, P_B2_TWO_VOICES};
    // clang-format on
    m.restart_position = 2;
    m.instruments = make_instruments();
    return m;
}

}  // namespace compose
