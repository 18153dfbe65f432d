// test_xmplay_export.cpp — xmplay's encoded files and its batch rendering,
// run as a program. FLAC and AIFF decoded by programs that are not ours
// (flac, sndfile-convert) are the library's render exactly; Vorbis and Opus
// decode (oggdec, opusdec) to its length and channels and follow it
// closely; the tags read back with metaflac, vorbiscomment, opusinfo and
// sndfile-metadata-get. --render writes each module beside it or in a
// folder, reports each failure with its reason while the others go on, and
// never replaces a file without --force. A missing decoding program skips
// its test with a message; an xmplay built without libsndfile must say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "xmplay_run.h"

using namespace xmplay_test;

namespace {

#if defined(XM_XMPLAY_ENCODES)
// True when `program` is on the PATH (the decoders, the tag readers).
bool have_program(const std::string& program) {
#if defined(_WIN32)
  (void)program;
  return false;
#else
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
#endif
}

// Skips the test, naming the Debian package (scripts/common.sh installs it
// with the test packages), when `program` is missing.
#define SKIP_WITHOUT(program, package) \
  if (!have_program(program)) GTEST_SKIP() << program " is not installed (Debian package " package ")"

// A WAV file as a decoder writes it: the format chunk's channels and rate,
// the data chunk's 16-bit values (any chunks around them skipped).
struct Wav {
  int channels = 0;
  int rate = 0;
  std::vector<int16_t> values;
};

bool parse_wav(const std::string& bytes, Wav& wav) {
  const auto u16 = [&](size_t at) { return static_cast<uint32_t>(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
  bool have_format = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const size_t size = u32(at + 4);
    const size_t body = at + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      wav.channels = static_cast<int>(u16(body + 2));
      wav.rate = static_cast<int>(u32(body + 4));
      if (u16(body + 14) != 16) return false;
      have_format = true;
    } else if (id == "data" && have_format) {
      const size_t n = (size < bytes.size() - body ? size : bytes.size() - body) / 2;
      wav.values.resize(n);
      std::memcpy(wav.values.data(), bytes.data() + body, n * 2);  // little-endian host
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

// Pearson's correlation of two equally long series.
double correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  const double n = static_cast<double>(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    sa += a[i];
    sb += b[i];
    saa += double(a[i]) * a[i];
    sbb += double(b[i]) * b[i];
    sab += double(a[i]) * b[i];
  }
  const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

// Tag names are case-insensitive in Vorbis comments (libsndfile writes
// them in lower case, other programs in upper case): `text` with its ASCII
// letters in lower case, to look them up in.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string version_string() {
  return std::to_string(XM_PLAYER_VERSION_MAJOR) + "." + std::to_string(XM_PLAYER_VERSION_MINOR) + "." +
         std::to_string(XM_PLAYER_VERSION_PATCH);
}

// The tune's name (TITLE_CP437) in UTF-8, as the tags carry it.
constexpr const char* TITLE_UTF8 = "Export Caf\xc3\xa9";
#endif

// The tune named in code page 437 (the XM writer's tracker field is not one
// of the Latin-1 trackers).
constexpr const char* TITLE_CP437 = "Export Caf\x82";

class XmplayExport : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(xmplay_path())) GTEST_SKIP() << "xmplay is not built: " << xmplay_path();
#if defined(_WIN32)
    GTEST_SKIP() << "the decoders and a POSIX shell are not there under Wine";
#endif
    xmw::Module m = tune();
    m.name = TITLE_CP437;
    tune_path = work_dir() + "/tune.xm";
    ASSERT_TRUE(xmw::save_xm(m, tune_path));
    install_memory_files();
  }
  std::string tune_path;
};

#if defined(XM_XMPLAY_ENCODES)

TEST_F(XmplayExport, FlacAndAiffHoldTheRenderExactlyWithTheTitleAndSoftwareTags) {
  SKIP_WITHOUT("flac", "flac");
  SKIP_WITHOUT("metaflac", "flac");
  SKIP_WITHOUT("sndfile-convert", "sndfile-programs");
  SKIP_WITHOUT("sndfile-metadata-get", "sndfile-programs");
  const int64_t song = library_song_frames(tune_path);
  const std::string expect = bytes_of(library_render(tune_path, static_cast<int32_t>(song)));
  ASSERT_FALSE(expect.empty());
  // By the extension (any case), and by --format whatever the name.
  Outcome r = run(xmplay_path() + " -o song.FLAC tune.xm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = run(xmplay_path() + " --format flac -o named.bin tune.xm");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(xmplay_path() + " -o song.aiff tune.xm");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* flac : {"song.FLAC", "named.bin"}) {
    r = run(std::string("flac -s -d --force-raw-format --endian=little --sign=signed -o ") + flac + ".raw " + flac);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(work_dir() + "/" + flac + ".raw"), expect) << flac;
  }
  r = run("sndfile-convert -pcm16 song.aiff song.aiff.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  Wav aiff;
  ASSERT_TRUE(parse_wav(slurp(work_dir() + "/song.aiff.wav"), aiff));
  EXPECT_EQ(aiff.channels, 2);
  EXPECT_EQ(aiff.rate, 44100);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(aiff.values.data()), aiff.values.size() * 2), expect);

  r = run("metaflac --show-tag=TITLE --show-tag=SOFTWARE song.FLAC");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(lower(r.out).find(lower(std::string("TITLE=") + TITLE_UTF8 + "\n")), std::string::npos) << r.out;
  EXPECT_NE(lower(r.out).find("software=xmplay " + version_string()), std::string::npos) << r.out;
  // AIFF: the title in the NAME chunk, the software in the APPL chunk.
  r = run("{ sndfile-metadata-get --str-title song.aiff && sndfile-info song.aiff; }");
  EXPECT_NE(r.out.find(std::string("Name                   : ") + TITLE_UTF8 + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Name   : xmplay " + version_string()), std::string::npos) << r.out;

  // WAV stays our own writer's, and --format raw writes raw whatever the name.
  r = run(xmplay_path() + " --format raw -o raw.wav tune.xm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(work_dir() + "/raw.wav"), expect);
}

TEST_F(XmplayExport, VorbisAndOpusDecodeToTheRenderLengthChannelsAndShape) {
  SKIP_WITHOUT("oggdec", "vorbis-tools");
  SKIP_WITHOUT("opusdec", "opus-tools");
  SKIP_WITHOUT("vorbiscomment", "vorbis-tools");
  SKIP_WITHOUT("opusinfo", "opus-tools");
  struct Case {
    const char* args;     // xmplay's output options
    const char* file;     // what it writes
    const char* decode;   // the decoder's command, `file` and the WAV it writes follow
    const char* tags;     // the command that lists the tags
    const char* program;  // the tag that names the software
    int32_t rate;         // the render's rate
    double likeness;      // the least correlation with the render
  };
  const Case cases[] = {
      {"-o song.ogg", "song.ogg", "oggdec -Q -o song.ogg.wav", "vorbiscomment -l", "software=", 44100, 0.99},
      {"--format=vorbis -o song.oga --rate 22050", "song.oga", "oggdec -Q -o song.oga.wav", "vorbiscomment -l",
       "software=", 22050, 0.99},
      {"-o song.opus", "song.opus", "opusdec --quiet --rate 48000", "opusinfo", "encoder=", 48000, 0.99},
      // At 24 kHz libopus's own default bitrate (libsndfile sets none) is
      // about 75 kbit/s for this tune, against 124 at 48 kHz: a little
      // less alike (0.987 measured).
      {"--format opus --rate 24000 -o low.opus", "low.opus", "opusdec --quiet --rate 24000", "opusinfo",
       "encoder=", 24000, 0.98},
  };
  for (const Case& c : cases) {
    Outcome r = run(xmplay_path() + " " + c.args + " tune.xm");
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    const std::string wav = std::string(c.file) + ".wav";
    const bool opusdec = std::strncmp(c.decode, "opusdec", 7) == 0;
    r = run(std::string(c.decode) + " " + (opusdec ? std::string(c.file) + " " + wav : std::string(c.file)));
    ASSERT_EQ(r.status, 0) << c.decode << ": " << r.err;
    Wav decoded;
    ASSERT_TRUE(parse_wav(slurp(work_dir() + "/" + wav), decoded)) << wav;
    EXPECT_EQ(decoded.channels, 2) << c.args;
    EXPECT_EQ(decoded.rate, c.rate) << c.args;
    const int64_t song = library_song_frames(tune_path, c.rate);
    EXPECT_EQ(static_cast<int64_t>(decoded.values.size()), song * 2) << c.args;
    const std::vector<int16_t> expect = library_render(tune_path, static_cast<int32_t>(song), c.rate);
    if (decoded.values.size() == expect.size()) {
      EXPECT_GE(correlation(decoded.values, expect), c.likeness) << c.args;
    }
    r = run(std::string(c.tags) + " " + c.file);
    EXPECT_NE(lower(r.out).find(lower(std::string("TITLE=") + TITLE_UTF8 + "\n")), std::string::npos)
        << c.args << ": " << r.out;
    EXPECT_NE(lower(r.out).find(std::string(c.program) + "xmplay " + version_string()), std::string::npos)
        << c.args << ": " << r.out;
  }
}

#else

TEST_F(XmplayExport, WithoutLibsndfileEncodedFormatsAreRefusedClearly) {
  for (const char* args : {"-o song.flac", "--format ogg -o song.bin", "--render --format opus"}) {
    const Outcome r = run(xmplay_path() + " " + args + " tune.xm");
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find("this build of xmplay has no compressed export"), std::string::npos) << args << ": " << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(work_dir() + "/song.flac"));
  EXPECT_FALSE(std::filesystem::exists(work_dir() + "/tune.opus"));
}

#endif

TEST_F(XmplayExport, FormatRateAndBatchOptionsThatCannotHoldAreUsageErrors) {
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"--format mp3 -o x.mp3", "--format needs wav, flac, ogg, opus, aiff or raw"},
      {"--format flac", "--format goes with -o or --render"},
      {"--format flac -o -", "FLAC is written to a file, not to standard output"},
      {"-o x.opus --rate 44100", "Opus codes at 8000, 12000, 16000, 24000 or 48000 Hz, not 44100"},
      {"--render --format opus --rate 22050", "Opus codes at"},
      {"--format wav -o - --loop", "--loop without end has no length for a WAV header"},
      {"--jobs 2 -o x.wav", "--jobs goes with --render"},
      {"--render --jobs 0", "--jobs needs a number of files to render at once, from 1 to 1024"},
      {"--render -o -", "--render writes a file per module: -o names their folder, not standard output"},
      {"--render --info", "--info renders nothing: leave out --render"},
      {"--render --loop", "--loop without end cannot fill a file"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(xmplay_path() + " " + c.args + " tune.xm");
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find("xmplay: " + c.message), std::string::npos) << c.args << " gave: " << r.err;
  }
  const Outcome r = run(xmplay_path() + " --render - < tune.xm");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--render takes files and folders, not standard input"), std::string::npos) << r.err;
  for (const auto& entry : std::filesystem::directory_iterator(work_dir())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "tune.xm" || name == "stdout" || name == "stderr") << "written: " << name;
  }
}

class XmplayBatch : public XmplayExport {
 protected:
  // `path` as a module whose song is `rows` rows at speed 3 (882 frames a
  // tick at 125 BPM), named after its file.
  void write_module(const std::string& path, int rows) {
    xmw::Module m = short_tune();
    m.name = std::filesystem::path(path).stem().string();
    std::string text;
    for (int i = 0; i < rows; ++i) text += i % 2 ? "---\n" : "C-4 01 .. ...|E-4 02 .. ...\n";
    m.patterns = {xmw::parse_pattern(4, rows, text)};
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(xmw::save_xm(m, path));
  }
  // What -o renders of `module` as WAV: the batch must write the same.
  std::string wav_of(const std::string& module) {
    const std::string out = work_dir() + "/expect.wav";
    std::filesystem::remove(out);
    const Outcome r = run(xmplay_path() + " -o " + out + " " + module);
    EXPECT_EQ(r.status, 0) << r.err;
    return slurp(out);
  }
};

TEST_F(XmplayBatch, RendersEachModuleBesideItOrIntoTheFolderWithItsBaseName) {
  const std::string dir = work_dir();
  write_module(dir + "/mods/a.xm", 8);
  write_module(dir + "/mods/B.XM", 12);                              // the extension in any case
  write_module(dir + "/mods/sub/deep.xm", 4);                        // subfolders are not entered
  write_module(dir + "/other.song.xm", 6);                           // only the last extension goes
  ASSERT_TRUE(xmw::save_xm(short_tune(), dir + "/mods/notes.txt"));  // not named .xm: left alone
  for (int i = 0; i < 6; ++i) write_module(dir + "/many/m" + std::to_string(i) + ".xm", 4 + 2 * i);

  // Into a folder that does not exist yet, on three threads.
  Outcome r = run(xmplay_path() + " --render -o out/wav --jobs 3 mods other.song.xm many");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress line where standard error is no terminal
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/out/wav"))
    written.push_back(entry.path().filename().string());
  std::sort(written.begin(), written.end());
  const std::vector<std::string> names = {"B.wav",  "a.wav",  "m0.wav", "m1.wav",        "m2.wav",
                                          "m3.wav", "m4.wav", "m5.wav", "other.song.wav"};
  EXPECT_EQ(written, names);
  EXPECT_EQ(slurp(dir + "/out/wav/a.wav"), wav_of(dir + "/mods/a.xm"));
  EXPECT_EQ(slurp(dir + "/out/wav/B.wav"), wav_of(dir + "/mods/B.XM"));
  EXPECT_EQ(slurp(dir + "/out/wav/other.song.wav"), wav_of(dir + "/other.song.xm"));
  for (int i = 0; i < 6; ++i) {
    const std::string m = "m" + std::to_string(i);
    EXPECT_EQ(slurp(dir + "/out/wav/" + m + ".wav"), wav_of(dir + "/many/" + m + ".xm")) << m;
  }

  // Beside each module, as raw PCM, with the length and rate options.
  r = run(xmplay_path() + " --render --format raw --rate 22050 --frames 5000 mods/a.xm mods/B.XM");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir + "/mods/a.raw"), bytes_of(library_render(dir + "/mods/a.xm", 5000, 22050)));
  EXPECT_EQ(slurp(dir + "/mods/B.raw").size(), 5000u * 4);
  EXPECT_FALSE(std::filesystem::exists(dir + "/mods/sub/deep.raw"));

#if defined(XM_XMPLAY_ENCODES)
  if (have_program("flac") && have_program("metaflac")) {
    r = run(xmplay_path() + " --render --format flac -o out/flac many");
    ASSERT_EQ(r.status, 0) << r.err;
    r =
        run("{ flac -s -d --force-raw-format --endian=little --sign=signed -o m5.raw out/flac/m5.flac && "
            "metaflac --show-tag=TITLE out/flac/m5.flac; }");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lower(r.out), "title=m5\n");
    EXPECT_EQ(slurp(dir + "/m5.raw"), wav_of(dir + "/many/m5.xm").substr(44));
  }
#endif
}

TEST_F(XmplayBatch, EachFailureIsReportedWithItsReasonWhileTheOthersGoOn) {
  const std::string dir = work_dir();
  write_module(dir + "/in/good.xm", 8);
  write_module(dir + "/in/kept.xm", 8);
  write_module(dir + "/twin/good.xm", 4);  // the same output as in/good.xm with -o
  std::filesystem::create_directories(dir + "/out");
  std::filesystem::create_directories(dir + "/empty");
  for (const auto& [path, text] : {std::pair<std::string, const char*>{dir + "/in/junk.xm", "not a module at all"},
                                   {dir + "/out/kept.wav", "keep me"}}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text, f);
    std::fclose(f);
  }
  Outcome r = run(xmplay_path() + " --render -o out --jobs 2 in missing.xm empty twin/good.xm");
  EXPECT_EQ(r.status, 1);
  for (const std::string message :
       {"xmplay: in/junk.xm: not an XM file\n", "xmplay: missing.xm: cannot open the file (",
        "xmplay: out/kept.wav: file already exists (--force replaces it)\n",
        "xmplay: empty: no .xm files in this folder\n",
        "xmplay: twin/good.xm: its output out/good.wav is also the output of in/good.xm (rendered from that one)\n"})
    EXPECT_NE(r.err.find(message), std::string::npos) << "missing: " << message << " in:\n" << r.err;
  EXPECT_EQ(count_of(r.err, "xmplay: "), 5u) << r.err;
  EXPECT_EQ(slurp(dir + "/out/good.wav"), wav_of(dir + "/in/good.xm"));
  EXPECT_EQ(slurp(dir + "/out/kept.wav"), "keep me");
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/out")) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "good.wav" || name == "kept.wav") << "left behind: " << name;
  }

  // --force replaces the existing file; a second run without it keeps all.
  r = run(xmplay_path() + " --render --force -o out in/kept.xm");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir + "/out/kept.wav"), wav_of(dir + "/in/kept.xm"));
  r = run(xmplay_path() + " --render -o out in/good.xm");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("out/good.wav: file already exists"), std::string::npos) << r.err;

  // -o naming a file that is not a folder fails before anything renders.
  r = run(xmplay_path() + " --render -o out/kept.wav in/good.xm");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("xmplay: out/kept.wav: is not a folder"), std::string::npos) << r.err;
}

TEST_F(XmplayBatch, ASignalLeavesNeitherOutputsNorTemporaryFiles) {
  // Two endless renders at once, ended by SIGTERM while both are under way.
  const std::string dir = work_dir();
  write_module(dir + "/in/one.xm", 8);
  write_module(dir + "/in/two.xm", 8);
  // The listing once both temporary files are there (or after 10 s).
  run("{ " + xmplay_path() +
      " --render --format raw --jobs 2 --loop --seconds 100000 -o out in & "
      "for i in $(seq 100); do [ $(ls -a out 2>/dev/null | grep -c xmplay-) = 2 ] && break; sleep 0.1; done; "
      "ls -a out > listing; kill -TERM $!; wait $!; echo $? > killed; }");
  const std::string listing = slurp(dir + "/listing");
  EXPECT_NE(listing.find(".one.raw.xmplay-"), std::string::npos) << listing;  // both were under way
  EXPECT_NE(listing.find(".two.raw.xmplay-"), std::string::npos) << listing;
  EXPECT_EQ(slurp(dir + "/killed"), "143\n");  // ended by SIGTERM
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/out"))
    ADD_FAILURE() << "left behind: " << entry.path();
}

}  // namespace
