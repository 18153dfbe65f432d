#!/usr/bin/env python3
"""The GStreamer plugin from the build tree (GST_PLUGIN_PATH), through
GStreamer's own programs, against xmplay's offline renders (`xmplay -o -`:
raw S16LE stereo at 44100 Hz, the song to its end):

- gst-inspect-1.0 lists xmdec, its pads' caps, and a rank above the other
  module decoders installed (openmptdec, modplug);
- gst-launch-1.0 filesrc ! typefind ! xmdec ! filesink, and with decodebin
  (which must pick xmdec among the module decoders), gives xmplay's bytes
  for several real modules; F32LE at 48000 Hz gives xmplay's 48000 Hz
  render as floats (each value the 16-bit one times 2^-15 before clipping);
- xmdec's interpolation property (nearest|linear|cubic|sinc) gives
  xmplay's --interpolation render, and a word it does not know is refused;
- playbin with a file:// URI (auto-plugged) into a filesink gives them too;
- gst-discoverer-1.0 reports the song's duration within one frame, and its
  title;
- a seek to 30 s from a C program through the GStreamer API (seek_render.c)
  gives what `xmplay -o - --seek 30` gives;
- a malformed file fails with a message naming the file and the loader's
  reason, without hanging;
- pulsesink into a private PulseAudio daemon's null sink (the first 3 s,
  played by seek_render.c): the sink's monitor, recorded with parecord,
  holds the offline render bit for bit;
- `cmake --install --prefix DIR` puts a plugin into DIR that GStreamer loads.

A case skips (it does not fail) where a program, a package or the real
modules are missing.

Usage: gst_tools_test.py --xmplay build/bin/xmplay --plugin-dir
       build/lib/gstreamer-1.0 --seek-render build/bin/gst_seek_render
       --build-dir build [--modules-dir ../shared/xm] [unittest arguments]
"""
import argparse
import array
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import soundserver_test as ss  # noqa: E402  (the private PulseAudio daemon and its recorder)

XMPLAY = PLUGIN_DIR = SEEK_RENDER = BUILD_DIR = MODULES_DIR = None
RATE = 44100
FRAME = 4
# Real modules: a linear and an Amiga frequency table, FastTracker 2 and
# rst's SoundTracker (Latin-1 names), with and without a title.
MODULES = ["heroes-intro.xm", "heroes-heroes02.xm", "dodgindiamond2-bgm1.xm"]
# With a title, 68 s long (for the seek to 30 s).
TITLED = "bomberclone-mario_is_a_weenie.xm"


def tool(name, package):
    path = shutil.which(name)
    if not path:
        raise unittest.SkipTest("%s is not installed (Debian package %s)" % (name, package))
    return path


class GstToolsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="xm_gstreamer_")
        self.env = dict(os.environ)
        # The build tree's plugin, and a registry of this run's own (the
        # user's cache stays as it is).
        self.env.update(GST_PLUGIN_PATH=PLUGIN_DIR, GST_REGISTRY=os.path.join(self.dir, "registry.bin"))
        self.env.pop("GST_PLUGIN_SYSTEM_PATH", None)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_tool(self, argv, timeout=60, env=None):
        return subprocess.run(argv, env=env or self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)

    def modules(self):
        """The real modules, or the demo's track where they are absent."""
        found = [os.path.join(MODULES_DIR or "", m) for m in MODULES]
        found = [m for m in found if os.path.isfile(m)]
        track = os.path.join(BUILD_DIR, "track.xm")
        if not found and os.path.isfile(track):
            found = [track]
        if not found:
            self.skipTest("no real modules in %s and no track.xm in %s" % (MODULES_DIR, BUILD_DIR))
        return found

    def titled(self):
        """A module with a title and at least 30 s of song (the real one, or
        the demo's track), with its name and tracker from its header."""
        path = os.path.join(MODULES_DIR or "", TITLED)
        if not os.path.isfile(path):
            path = os.path.join(BUILD_DIR, "track.xm")
        if not os.path.isfile(path):
            self.skipTest("%s not found in %s and no track.xm in %s" % (TITLED, MODULES_DIR, BUILD_DIR))
        with open(path, "rb") as f:
            header = f.read(58)
        text = lambda b: b.rstrip(b"\0 ").lstrip(b" ").decode("ascii")
        return path, text(header[17:37]), text(header[38:58])

    def xmplay(self, module, *options):
        run = self.run_tool([XMPLAY, "-q", "-o", "-"] + list(options) + [module])
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        return run.stdout

    def require_base_plugins(self):
        """GStreamer's type finders (XM by its signature), decodebin and
        playbin are its base plugins."""
        if self.inspect("typefindfunctions").returncode != 0 or self.inspect("playback").returncode != 0:
            self.skipTest("GStreamer's base plugins are not installed (Debian package gstreamer1.0-plugins-base)")

    def launch(self, pipeline, out):
        """gst-launch-1.0 with `pipeline` (a list of words); returns the
        bytes written to `out`."""
        launch = tool("gst-launch-1.0", "gstreamer1.0-tools")
        self.require_base_plugins()
        run = self.run_tool([launch, "-q"] + pipeline)
        self.assertEqual(run.returncode, 0, " ".join(pipeline) + ": " + run.stdout.decode(errors="replace") +
                         run.stderr.decode(errors="replace"))
        with open(out, "rb") as f:
            return f.read()

    def assertSameBytes(self, got, want, what):
        if got != want:
            same = ss.equal_prefix_frames(got, want)
            self.fail("%s: %d frames, xmplay %d; they differ from frame %d" %
                      (what, len(got) // FRAME, len(want) // FRAME, same))

    def inspect(self, element):
        inspect = tool("gst-inspect-1.0", "gstreamer1.0-tools")
        return self.run_tool([inspect, element])

    def test_inspect_lists_the_element_its_pads_and_a_rank_above_the_other_module_decoders(self):
        run = self.inspect("xmdec")
        text = run.stdout.decode(errors="replace")
        self.assertEqual(run.returncode, 0, text + run.stderr.decode(errors="replace"))
        self.assertIn("XM module decoder", text)
        self.assertIn(os.path.join(PLUGIN_DIR, "libgstxmplayer.so"), text)
        sink = text[text.index("SINK template"):text.index("SRC template")]
        self.assertRegex(sink, r"audio/x-mod\s+type: xm")
        src = text[text.index("SRC template"):text.index("Element has")]
        for field in (r"format: \{ \(string\)S16LE, \(string\)F32LE \}", r"layout: interleaved",
                      r"rate: \[ 8000, 192000 \]", r"channels: 2"):
            self.assertRegex(src, field)
        # The listener's properties, with their ranges and defaults.
        self.assertRegex(text, r"stereo-separation\s+: .*\n.*\n\s+Integer\. Range: 0 - 200 Default: 100")
        self.assertRegex(text, r"gain\s+: .*\n.*\n\s+Float\. Range:\s+-40 -\s+20 Default:\s+0")
        self.assertRegex(text, r"interpolation\s+: .*\n.*\n\s+Enum \"GstXmDecInterpolation\" Default: 1, \"linear\"")
        for value, nick in enumerate(("nearest", "linear", "cubic", "sinc")):
            self.assertRegex(text, r"\(%d\): %s\s" % (value, nick))
        ours = int(re.search(r"Rank\s+\S+(?: \+ \d+)? \((\d+)\)", text).group(1))
        others = 0
        for other in ("openmptdec", "modplug"):
            o = self.inspect(other)
            found = re.search(r"Rank\s+\S+(?: \+ \d+)? \((\d+)\)", o.stdout.decode(errors="replace"))
            if o.returncode == 0 and found:
                self.assertGreater(ours, int(found.group(1)), other)
                others += 1
        if others == 0:
            print("no other module decoder installed to rank against")

    def test_launch_with_typefind_or_decodebin_gives_xmplays_bytes(self):
        out = os.path.join(self.dir, "out.raw")
        for module in self.modules():
            want = self.xmplay(module)
            for chain in (["typefind", "!", "xmdec"], ["decodebin"]):
                got = self.launch(["filesrc", "location=" + module, "!"] + chain +
                                  ["!", "filesink", "location=" + out], out)
                self.assertSameBytes(got, want, os.path.basename(module) + " through " + chain[-1])

    def test_launch_gives_float_at_the_rate_asked_for(self):
        module = self.modules()[0]
        out = os.path.join(self.dir, "out.f32")
        want = array.array("h", self.xmplay(module, "--rate", "48000"))
        got = array.array("f", self.launch(["filesrc", "location=" + module, "!", "typefind", "!", "xmdec", "!",
                                            "audio/x-raw,format=F32LE,rate=48000", "!", "filesink",
                                            "location=" + out], out))
        self.assertEqual(len(got), len(want))
        # round(v * 32768), clipped, is the 16-bit value (ties to even, as
        # Python's round).
        mismatch = next((i for i, (f, s) in enumerate(zip(got, want))
                         if max(-32768, min(32767, round(f * 32768))) != s), None)
        self.assertIsNone(mismatch, "value %s differs" % mismatch)

    def test_interpolation_property_gives_xmplays_interpolation_and_refuses_an_unknown_one(self):
        module = self.modules()[0]
        out = os.path.join(self.dir, "out.raw")
        # A word the enum does not have: the pipeline is not made (in every build).
        launch = tool("gst-launch-1.0", "gstreamer1.0-tools")
        self.require_base_plugins()
        run = self.run_tool([launch, "-q", "filesrc", "location=" + module, "!", "typefind", "!", "xmdec",
                             "interpolation=spline", "!", "fakesink"], timeout=30)
        text = run.stdout.decode(errors="replace") + run.stderr.decode(errors="replace")
        self.assertNotEqual(run.returncode, 0, text)
        self.assertIn('could not set property "interpolation"', text)
        run = self.run_tool([XMPLAY, "-q", "-o", "-", "--interpolation", "sinc", module])
        if run.returncode != 0 and b"XM_INTERPOLATIONS off" in run.stderr:
            self.skipTest("this build has the linear interpolation only (XM_INTERPOLATIONS off)")
        linear = self.xmplay(module)
        for mode in ("sinc", "cubic", "nearest"):
            want = self.xmplay(module, "--interpolation", mode)
            self.assertNotEqual(want, linear, mode)
            got = self.launch(["filesrc", "location=" + module, "!", "typefind", "!", "xmdec",
                               "interpolation=" + mode, "!", "filesink", "location=" + out], out)
            self.assertSameBytes(got, want, os.path.basename(module) + " with interpolation=" + mode)

    def test_playbin_plays_a_file_uri_as_xmplay_renders_it(self):
        module = self.modules()[0]
        out = os.path.join(self.dir, "out.raw")
        got = self.launch(["playbin", "uri=file://" + os.path.abspath(module), "audio-sink=filesink location=" + out,
                           "video-sink=fakesink"], out)
        self.assertSameBytes(got, self.xmplay(module), "playbin")

    def test_discoverer_reports_the_duration_and_the_title(self):
        discoverer = tool("gst-discoverer-1.0", "gstreamer1.0-plugins-base-apps")
        module, title, tracker = self.titled()
        frames = len(self.xmplay(module)) // FRAME
        run = self.run_tool([discoverer, "-v", module])
        text = run.stdout.decode(errors="replace")
        self.assertEqual(run.returncode, 0, text + run.stderr.decode(errors="replace"))
        h, m, s = re.search(r"Duration: (\d+):(\d+):(\d+\.\d+)", text).groups()
        seconds = int(h) * 3600 + int(m) * 60 + float(s)
        self.assertLessEqual(abs(seconds * RATE - frames), 1, "duration %s s, %d frames" % (seconds, frames))
        self.assertRegex(text, r"title: %s\n" % re.escape(title))
        self.assertRegex(text, r"encoder: %s\n" % re.escape(tracker))

    def test_seek_to_30_s_from_a_program_equals_xmplays_seek(self):
        self.require_base_plugins()
        module = self.titled()[0]
        out = os.path.join(self.dir, "seek.raw")
        run = self.run_tool([SEEK_RENDER, module, "30", "-1", "fakesink", out])
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        with open(out, "rb") as f:
            got = f.read()
        self.assertSameBytes(got, self.xmplay(module, "--seek", "30"), "after the seek to 30 s")

    def test_malformed_file_fails_with_the_file_and_the_reason(self):
        launch = tool("gst-launch-1.0", "gstreamer1.0-tools")
        self.require_base_plugins()
        module = self.modules()[0]
        cut = os.path.join(self.dir, "cut.xm")
        with open(module, "rb") as f, open(cut, "wb") as c:
            c.write(f.read(100))  # inside the module header; typefind still names it XM
        for chain in (["typefind", "!", "xmdec"], ["decodebin"]):
            run = self.run_tool([launch, "-q", "filesrc", "location=" + cut, "!"] + chain + ["!", "fakesink"],
                                timeout=30)
            text = run.stdout.decode(errors="replace") + run.stderr.decode(errors="replace")
            self.assertNotEqual(run.returncode, 0, text)
            self.assertIn("Could not load the XM module from %s: the file is truncated" % cut, text)

    def test_pulsesink_into_a_null_sink_plays_the_offline_render(self):
        if self.inspect("pulsesink").returncode != 0:
            self.skipTest("pulsesink is not installed (Debian package gstreamer1.0-pulseaudio)")
        self.require_base_plugins()
        module = self.modules()[0]
        server = ss.SoundServer(os.path.join(self.dir, "pulse"))
        if not server.start():
            self.skipTest(server.why)
        try:
            recorder = ss.Recorder(server, os.path.join(self.dir, "capture.raw"))
            if not recorder.wait_for_data():
                recorder.proc.kill()
                recorder.proc.wait()
                self.fail("parecord recorded nothing: %s" % recorder.proc.stderr.read().decode(errors="replace"))
            env = server.client_env()
            env.update(GST_PLUGIN_PATH=self.env["GST_PLUGIN_PATH"], GST_REGISTRY=self.env["GST_REGISTRY"])
            # The first 3 s: a seek from 0 to 3 s (the sink cuts the last
            # buffer at the segment's end).
            run = self.run_tool([SEEK_RENDER, module, "0", "3", "pulsesink"], env=env)
            captured = recorder.stop()
        finally:
            server.stop()
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        want = self.xmplay(module, "--frames", str(3 * RATE))
        start_want, start_got = ss.first_sound(want), ss.first_sound(captured)
        self.assertGreaterEqual(start_want, 0, "the render is silent")
        self.assertGreaterEqual(start_got, 0, "nothing came out of the sound server")
        want, got = want[start_want:], captured[start_got:]
        same = ss.equal_prefix_frames(want, got)
        self.assertLessEqual(len(want) // FRAME - same, ss.DROP_ALLOWED_FRAMES,
                             "the recording differs from the render at frame %d of %d (aligned)" %
                             (same, len(want) // FRAME))

    def test_install_puts_a_working_plugin_under_the_prefix(self):
        cmake = tool("cmake", "cmake")
        self.require_base_plugins()
        prefix = os.path.join(self.dir, "prefix")
        run = self.run_tool([cmake, "--install", BUILD_DIR, "--prefix", prefix], timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        plugins = [root for root, _, files in os.walk(prefix) if "libgstxmplayer.so" in files]
        self.assertEqual(len(plugins), 1, plugins)
        self.assertEqual(os.path.basename(plugins[0]), "gstreamer-1.0")
        env = dict(self.env, GST_PLUGIN_PATH=plugins[0], GST_REGISTRY=os.path.join(self.dir, "installed.bin"))
        module = self.modules()[0]
        out = os.path.join(self.dir, "out.raw")
        launch = tool("gst-launch-1.0", "gstreamer1.0-tools")
        run = self.run_tool([launch, "-q", "filesrc", "location=" + module, "!", "typefind", "!", "xmdec", "!",
                             "filesink", "location=" + out], env=env)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        with open(out, "rb") as f:
            self.assertSameBytes(f.read(), self.xmplay(module), "the installed plugin")


def main():
    global XMPLAY, PLUGIN_DIR, SEEK_RENDER, BUILD_DIR, MODULES_DIR
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--xmplay", required=True)
    parser.add_argument("--plugin-dir", required=True)
    parser.add_argument("--seek-render", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--modules-dir")
    args, rest = parser.parse_known_args()
    XMPLAY, PLUGIN_DIR, SEEK_RENDER = args.xmplay, args.plugin_dir, args.seek_render
    BUILD_DIR, MODULES_DIR = args.build_dir, args.modules_dir
    ss.XMPLAY = XMPLAY
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
