// compose-track: writes the demo's own music, "Copper Vale Glow", as an XM
// file. Everything (samples included) is made in code and deterministic:
// the same bytes on every run and every build.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "song.h"
#include "xm_writer.h"

namespace {

void print_help(const char* program) {
    std::printf(
        "Usage: %s [-o FILE]\n"
        "Writes the compo filler's tune as an XM module (default: track.xm).\n"
        "\n"
        "  -o FILE     write the module to FILE\n"
        "  -h, --help  show this help and exit\n",
        program);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = "track.xm";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            print_help(argv[0]);
            return 0;
        }
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            path = argv[++i];
            continue;
        }
        std::fprintf(stderr, "compose-track: unknown argument \"%s\" (try --help)\n", argv[i]);
        return 2;
    }
    try {
        const xmw::Module track = compose::make_track();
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
