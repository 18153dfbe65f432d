#!/usr/bin/env python3
"""scripts/check_layers.py on small player trees built in a temporary folder:
a clean tree passes; an include that reaches up, an internal call of a public
function and a folder without a row each fail with their own line.

Usage: check_layers_test.py [--script PATH] [unittest arguments]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "check_layers.py")

ORDER = ["base", "platform", "song", "mix", "replay", "engine", "device", "api"]

HEADER = """\
#pragma once
/* XM_API marks the exported functions. */
#if defined(__GNUC__)
#define XM_API __attribute__((visibility("default")))
#else
#define XM_API
#endif
typedef struct XmModule XmModule;
typedef int (*XmFileRead)(void* handle, void* out, int bytes);
XM_API int xm_stop(XmModule* module);
XM_API XmModule* xm_load(const char* path,
                         XmFileRead read);
XM_API const char* xm_load_error_text(int code);
int xm_not_exported(void);
"""


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, "player", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))


def clean_tree():
    """Every layer with a header, each including the one below it, the
    public header and its own folder's header by a path beside it."""
    files = {"xm_player.h": HEADER}
    for i, layer in enumerate(ORDER):
        below = f'#include "{ORDER[i - 1]}/{ORDER[i - 1]}.h"\n' if i else ""
        files[f"{layer}/{layer}.h"] = f'#pragma once\n#include "xm_player.h"\n{below}'
        files[f"{layer}/{layer}.cpp"] = f'#include "{layer}.h"\n#include <vector>\n'
    files["testing/hooks.cpp"] = "".join(f'#include "{layer}/{layer}.h"\n' for layer in ORDER)
    files["engine/engine.cpp"] = """\
        #include "engine.h"
        // Entry points defined here, each in its own way; none calls another.
        extern "C" int xm_stop(XmModule* module) { return module ? 0 : -1; }
        extern "C" {
        XmModule* xm_load(const char* path,
                          XmFileRead read)
        {
          // xm_stop(nullptr) must not run here: a comment
          /* nor xm_stop(module) in a block comment */
          const char* text = "xm_stop(module) \\\"xm_stop(module)\\\"";
          const char* raw = R"(xm_stop(m) " xm_stop(m))";
          char quote = '"';
          int digits = 1'000'000;
          int (*stop)(XmModule*) = &xm_stop;
          (void)text; (void)raw; (void)quote; (void)digits; (void)stop;
          return xm_stopped(path, read) ? nullptr : nullptr;
        }
        const char* xm_load_error_text(int code) noexcept { return code ? "bad" : "ok"; }
        }
        static int xm_not_exported(void) { return xm_not_exported(); }
        """
    files["api/api.cpp"] = """\
        #include "api.h"
        int free_it(XmModule* module) { return xm_stop(module); }
        """
    return files


class CheckLayers(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory(prefix="check_layers_") as root:
            write_tree(root, files)
            done = subprocess.run([sys.executable, SCRIPT, "--player", os.path.join(root, "player")],
                                  capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines(), done.stderr

    def assert_reports(self, files, expected):
        code, lines, err = self.run_check(files)
        self.assertEqual(sorted(lines), sorted(expected), err)
        self.assertEqual(code, 1)

    def test_clean_tree_passes(self):
        code, lines, err = self.run_check(clean_tree())
        self.assertEqual(code, 0, "\n".join(lines) + err)
        self.assertEqual(len(lines), 1)  # the summary
        self.assertNotIn(": '", lines[0])

    def test_every_pair_of_layers_follows_the_order(self):
        # Each layer includes every other layer once (testing included):
        # exactly the includes of a higher layer, and of testing/, fail.
        files = clean_tree()
        expected = []
        for i, layer in enumerate(ORDER):
            lines = [f'#include "{other}/{other}.h"\n' for other in ORDER + ["testing"]]
            files["testing/testing.h"] = "#pragma once\n"
            files[f"{layer}/all.cpp"] = "".join(lines)
            for n, other in enumerate(ORDER + ["testing"], start=1):
                if other == "testing":
                    reason = "testing is for tests only"
                elif ORDER.index(other) > i:
                    reason = f"{other} is above {layer}"
                else:
                    continue
                expected.append(f"player/{layer}/all.cpp:{n}: '{layer}' includes '{other}/{other}.h' ({reason})")
        self.assert_reports(files, expected)

    def test_includes_as_the_compiler_finds_them(self):
        files = clean_tree()
        files["replay/row.cpp"] = """\
            // #include "engine/engine.h" (a comment, not an include)
            /* #include "device/device.h" */
            #include <engine/engine.h>
            #include "missing/elsewhere.h"
            #include "replay.h"
              #  include "../engine/engine.h"
            #include "mix/mix.h"
            """
        files["xm_player.h"] = HEADER + '#include "base/base.h"\n'
        self.assert_reports(files, [
            "player/replay/row.cpp:6: 'replay' includes '../engine/engine.h' (engine is above replay)",
            "player/xm_player.h:15: 'player/' includes 'base/base.h' (player/ may include only player/)",
        ])

    def test_internal_calls_of_public_functions(self):
        files = clean_tree()
        files["song/song.cpp"] = """\
            #include "song.h"
            namespace xmplayer {
            int song_free(XmModule* module) {
              if (module) return xm_stop(module);
              return ::xm_stop (nullptr) + xm_stop(
                  nullptr);
            }
            const char* name() { return xm_load_error_text(xm_stop(nullptr)); }
            int big() { return 1'000 + xm_stop(nullptr); }  // a digit separator, no literal
            }
            extern "C" int xm_stop(XmModule* module) { return xm_stop(module); }
            """
        files["testing/hooks.cpp"] += "int hook() { return xm_stop(nullptr); }\n"
        self.assert_reports(files, [
            "player/song/song.cpp:4: 'song' calls the public function xm_stop()",
            "player/song/song.cpp:5: 'song' calls the public function xm_stop()",
            "player/song/song.cpp:5: 'song' calls the public function xm_stop()",
            "player/song/song.cpp:8: 'song' calls the public function xm_load_error_text()",
            "player/song/song.cpp:8: 'song' calls the public function xm_stop()",
            "player/song/song.cpp:9: 'song' calls the public function xm_stop()",
            "player/song/song.cpp:11: 'song' calls the public function xm_stop()",
            "player/testing/hooks.cpp:9: 'testing' calls the public function xm_stop()",
        ])

    def test_folder_without_a_row_fails(self):
        files = clean_tree()
        files["effects/reverb.cpp"] = '#include "base/base.h"\n'
        files["engine/engine.h"] += '#include "effects/reverb.h"\n'
        files["effects/reverb.h"] = "#pragma once\n"
        code, lines, err = self.run_check(files)
        self.assertEqual(code, 1, err)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("player/effects/: the folder 'effects' has no row"), lines[0])
        self.assertIn("a new folder needs a row", lines[0])

    def test_header_without_public_functions_is_an_error(self):
        files = clean_tree()
        files["xm_player.h"] = "#define XM_API\nint xm_stop(void);\n"
        code, lines, err = self.run_check(files)
        self.assertEqual(code, 2, lines)
        self.assertIn("declares no XM_API function", err)


def main():
    global SCRIPT
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--script", default=SCRIPT, help="the check_layers.py to test")
    args, rest = parser.parse_known_args()
    SCRIPT = args.script
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
