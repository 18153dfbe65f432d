// compose-track: writes the demo's own music, "Copper Vale Glow", as an XM
// file. Everything (samples included) is made in code and deterministic:
// the same bytes on every run and every build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "song.h"
#include "xm_writer.h"

namespace {

// Parses "0,3,4" into a channel mask; false on anything else.
bool parse_channel_list(const char* text, uint64_t& mask) {
    // Cleared on entry, so a repeated --solo replaces the earlier list rather than adding to it.
    mask = 0;
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        const long channel = std::strtol(p, &end, 10);
        // `end == p` means strtol found no digits. The upper limit is 63 because the mask has 64
        // bits, and a shift by 64 or more would be undefined.
        if (end == p || channel < 0 || channel > 63) return false;
        mask |= uint64_t{1} << channel;
        p = end;
        // One comma is skipped after a number, so "3," passes, while "3,,4" fails on the next turn
        // because strtol finds no digits at the second comma.
        if (*p == ',') ++p;
        else if (*p) return false;
    }
    // An empty list sets no bits and is refused, which leaves 0 free to mean "no --solo given" in
    // main. "0,3,4" gives 1 + 8 + 16 = 25.
    return mask != 0;
}

void keep_channels(xmw::Module& m, uint64_t mask) {
    for (xmw::Pattern& p : m.patterns)
        for (int row = 0; row < p.rows; ++row)
            for (int ch = 0; ch < p.channels; ++ch) {
                xmw::Cell& cell = p.at(row, ch);
                // Position and tempo effects stay, so the song keeps its shape.
                const bool keep_effect = cell.effect == 0xB || cell.effect == 0xD || cell.effect == 0xF;
                // Shift binds tighter than `&`, so this tests bit `ch` of the mask. A cleared cell
                // that holds a kept effect loses its note, instrument and volume but not its
                // parameter.
                if (!(mask >> ch & 1)) cell = keep_effect ? xmw::Cell{0, 0, 0, cell.effect, cell.param} : xmw::Cell{};
            }
}

void print_help(const char* program) {
    std::printf(
        "Usage: %s [-o FILE] [--solo LIST]\n"
        "Writes the compo filler's tune as an XM module (default: track.xm).\n"
        "\n"
        "  -o FILE       write the module to FILE\n"
        "  --solo LIST   keep only the channels in LIST (comma-separated, 0-based),\n"
        "                clearing the others: a mixing aid for listening to parts\n"
        "  -h, --help    show this help and exit\n",
        program);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = "track.xm";
    uint64_t solo_mask = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            print_help(argv[0]);
            return 0;
        }
        // A trailing -o or --solo without a value fails the `i + 1 < argc` test and ends up as an
        // unknown argument below.
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            path = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--solo") == 0 && i + 1 < argc) {
            if (!parse_channel_list(argv[++i], solo_mask)) {
                std::fprintf(stderr, "compose-track: bad channel list \"%s\" (want e.g. 0,3,4)\n", argv[i]);
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "compose-track: unknown argument \"%s\" (try --help)\n", argv[i]);
        return 2;
    }
    // Score and chord errors are thrown while the track is being built and end here with exit code
    // 1; command-line errors return 2.
    try {
        xmw::Module track = compose::make_track();
        if (solo_mask) keep_channels(track, solo_mask);
        if (!xmw::save_xm(track, path)) {
            std::fprintf(stderr, "compose-track: cannot write \"%s\"\n", path.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "compose-track: %s\n", e.what());
        return 1;
    }
    return 0;
}
