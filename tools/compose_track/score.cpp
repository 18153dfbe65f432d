// Score notation helpers (see score.h): parse the line and step notations
// and write cells. Every malformed token throws std::invalid_argument with
// the token in the message, so a typo in the score stops the build loudly.
#include "score.h"

#include <sstream>
#include <stdexcept>

namespace compose {

namespace {

// Reads exactly two digits from `pos`, in either case: "52" becomes 5 * 16 + 2 = 82. `token`
// serves only the error messages.
uint8_t hex_byte(const std::string& text, size_t pos, const std::string& token) {
    if (pos + 2 > text.size()) throw std::invalid_argument("score: missing hex digits in \"" + token + "\"");
    uint8_t value = 0;
    for (size_t i = pos; i < pos + 2; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else throw std::invalid_argument("score: bad hex digit in \"" + token + "\"");
        value = static_cast<uint8_t>(value * 16 + digit);
    }
    return value;
}

// One parsed token, before it is spread over its rows. Effects need the has_ flags, and volumes
// the -1, because 0 is a value that the notation can spell out.
struct Token {
    enum Kind { NOTE, HOLD, KEY_OFF } kind = HOLD;
    uint8_t note = 0;
    int rows = 1;
    bool has_first_effect = false, has_rest_effect = false;
    uint8_t first_effect = 0, first_param = 0, rest_effect = 0, rest_param = 0;
    int volume = -1;       // volume-column byte of the first row, -1 = the line's default
    int rest_volume = -1;  // volume-column byte of the other rows, -1 = none
};

// Expects a non-empty token, which put_line's whitespace splitting guarantees. The head is read
// first, then modifiers until the text runs out; a repeated modifier overwrites the earlier one.
// "A-4*6~452" gives note A-4, 6 rows, and effect 4 with parameter 0x52 for the other rows.
Token parse_token(const std::string& token) {
    Token t;
    size_t pos = 0;
    if (token[0] == '.') {
        t.kind = Token::HOLD;
        pos = 1;
    } else if (token[0] == '^') {
        t.kind = Token::KEY_OFF;
        pos = 1;
    } else {
        if (token.size() < 3) throw std::invalid_argument("score: bad note in \"" + token + "\"");
        t.kind = Token::NOTE;
        t.note = xmw::note_number(token.substr(0, 3));
        pos = 3;
    }
    while (pos < token.size()) {
        const char mod = token[pos];
        if (mod == '/' || mod == '~') {
            // An effect modifier takes four characters: the mark, the effect letter and two hex
            // digits.
            if (pos + 4 > token.size()) throw std::invalid_argument("score: short effect in \"" + token + "\"");
            const uint8_t effect = effect_number(token[pos + 1]);
            const uint8_t param = hex_byte(token, pos + 2, token);
            if (mod == '/') {
                t.has_first_effect = true;
                t.first_effect = effect;
                t.first_param = param;
            } else {
                t.has_rest_effect = true;
                t.rest_effect = effect;
                t.rest_param = param;
            }
            pos += 4;
        } else if (mod == '@' || mod == '%') {
            (mod == '@' ? t.volume : t.rest_volume) = hex_byte(token, pos + 1, token);
            pos += 3;
        } else if (mod == '*') {
            size_t end = pos + 1;
            while (end < token.size() && token[end] >= '0' && token[end] <= '9') ++end;
            if (end == pos + 1) throw std::invalid_argument("score: bad length in \"" + token + "\"");
            t.rows = std::stoi(token.substr(pos + 1, end - pos - 1));
            if (t.rows < 1) throw std::invalid_argument("score: zero length in \"" + token + "\"");
            pos = end;
        } else {
            throw std::invalid_argument("score: unknown modifier in \"" + token + "\"");
        }
    }
    return t;
}

// An arpeggio is effect 0 with a non-zero parameter, so both fields must be 0 for the column to
// count as free. Testing the effect alone would let a second effect overwrite an arpeggio.
void set_effect(xmw::Cell& cell, uint8_t effect, uint8_t param, int row, int channel) {
    if (cell.effect != 0 || cell.param != 0)
        throw std::invalid_argument("score: two effects in row " + std::to_string(row) + ", channel " +
                                    std::to_string(channel));
    cell.effect = effect;
    cell.param = param;
}

}  // namespace

uint8_t effect_number(char letter) {
    if (letter >= '0' && letter <= '9') return static_cast<uint8_t>(letter - '0');
    if (letter >= 'A' && letter <= 'Z') return static_cast<uint8_t>(letter - 'A' + 10);
    throw std::invalid_argument(std::string("score: bad effect letter '") + letter + "'");
}

int put_line(xmw::Pattern& p, int channel, int first_row, uint8_t instrument, const std::string& line, uint8_t volume) {
    std::istringstream in(line);
    std::string text;
    int row = first_row;
    while (in >> text) {
        const Token t = parse_token(text);
        for (int r = 0; r < t.rows; ++r, ++row) {
            // Skips the write but lets `row` advance, so the returned row covers the dropped part
            // too, and the remaining tokens are still parsed and checked.
            if (row >= p.rows) continue;
            xmw::Cell& cell = p.at(row, channel);
            const bool first = (r == 0);
            if (first && t.kind == Token::NOTE) {
                cell.note = t.note;
                // "E-6/310*8~452" writes E-6 with 310 and no instrument on its first row, then 452
                // on the seven rows after it.
                const bool glide = t.has_first_effect && t.first_effect == 3;
                if (!glide) cell.instrument = instrument;
                const int v = t.volume >= 0 ? t.volume : volume;
                // "@00" on a note therefore leaves the volume column alone and also suppresses the
                // line's default.
                if (v > 0) cell.volume = static_cast<uint8_t>(v);
            } else if (first && t.kind == Token::KEY_OFF) {
                cell.note = NOTE_KEY_OFF;
            } else if (first && t.volume >= 0) {
                cell.volume = static_cast<uint8_t>(t.volume);
            }
            if (first && t.has_first_effect) set_effect(cell, t.first_effect, t.first_param, row, channel);
            // A hold has no note of its own, so its first row counts as a rest row: ".~202%61*4"
            // writes 202 and volume byte 0x61 on all four rows. Giving a hold both '/' and '~'
            // makes two effects meet in its first row, which set_effect refuses if the first one
            // is not 000.
            const bool rest_row = !first || t.kind == Token::HOLD;
            if (rest_row && t.has_rest_effect) set_effect(cell, t.rest_effect, t.rest_param, row, channel);
            if (rest_row && t.rest_volume >= 0) cell.volume = static_cast<uint8_t>(t.rest_volume);
        }
    }
    return row;
}

void put_steps(xmw::Pattern& p, int channel, int first_row, const std::string& steps, const Hit* kit, int kit_size) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const int row = first_row + static_cast<int>(i);
        // Tested before the kit lookup, so '.' needs no kit entry.
        if (steps[i] == '.' || row >= p.rows) continue;
        // The search doesn't stop at a match: if a kit lists a step character twice, the later
        // entry wins.
        const Hit* hit = nullptr;
        for (int k = 0; k < kit_size; ++k)
            if (kit[k].step == steps[i]) hit = &kit[k];
        if (!hit)
            throw std::invalid_argument(std::string("score: unknown step '") + steps[i] + "' in \"" + steps + "\"");
        xmw::Cell& cell = p.at(row, channel);
        cell.note = xmw::note_number(hit->note);
        cell.instrument = hit->instrument;
        cell.volume = hit->volume;
        // `effect` is a character, so 0 means none, while '0' would be a real effect letter.
        if (hit->effect) set_effect(cell, effect_number(hit->effect), hit->param, row, channel);
    }
}

void put_effect(xmw::Pattern& p, int channel, int row, char effect, uint8_t param) {
    set_effect(p.at(row, channel), effect_number(effect), param, row, channel);
}

void put_echo(xmw::Pattern& p, int from, int to, int delay, uint8_t instrument, int volume_percent) {
    for (int row = 0; row < p.rows; ++row) {
        // A copy, so the scaling and instrument change below leave the source channel as it was.
        xmw::Cell cell = p.at(row, from);
        // Empty cells are skipped rather than copied, so they don't wipe what the target channel
        // already holds.
        if (cell.note == 0 && cell.effect == 0 && cell.param == 0 && cell.volume == 0) continue;
        if (cell.instrument) cell.instrument = instrument;
        // 0x10 to 0x50 set volumes 0 to 64; other bytes, such as slides, pass unscaled. At 40
        // percent, 0x38 (volume 40) becomes 0x20 (volume 16).
        if (cell.volume >= 0x10 && cell.volume <= 0x50)
            cell.volume = static_cast<uint8_t>(0x10 + (cell.volume - 0x10) * volume_percent / 100);
        int target = row + delay;
        if (target >= p.rows) {
            // With a delay of 3 in 64 rows, a key-off in row 62 would land in row 65, so it moves
            // to row 63. Without it the echo's last note could ring on into the next pattern.
            if (cell.note != NOTE_KEY_OFF) continue;
            target = p.rows - 1;
            // Rows are handled in ascending order, so an echoed note that belongs in the last row
            // is already there and takes precedence over the moved key-off.
            if (p.at(target, to).note != 0) continue;
            // Only the key-off itself moves; the volume and effect that came with it are dropped.
            cell = xmw::Cell{};
            cell.note = NOTE_KEY_OFF;
        }
        p.at(target, to) = cell;
    }
}

}  // namespace compose
