// pcm_output.cpp — raw and WAV (RIFF, PCM format 1, 16-bit stereo) output,
// and the file that the encoded formats go into. The frame count is known
// before the first byte, so the WAV header is complete at once and standard
// output needs no seeking.
#include "pcm_output.h"

#include <bit>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "module_file.h"
#include "output_file.h"
#include "terminal.h"

namespace {

// The 44-byte header of a canonical WAV file, little-endian fields.
constexpr size_t WAV_HEADER_BYTES = 44;

// Stores the low 16 bits, low byte first, whatever the machine's byte order: 44100 (0xAC44)
// becomes 44 AC.
void put16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
// The low half goes first: 176400 (0x0002B110) becomes 10 B1 02 00.
void put32(uint8_t* at, uint32_t v) {
  put16(at, v & 0xFFFF);
  put16(at + 2, v >> 16);
}

// Reads errno, so it must be called straight after the failing call, before another library call
// can change it.
std::string reason(const PcmOutput& out, const char* what) {
  return out.name + ": " + what + " (" + std::strerror(errno) + ")";
}

}  // namespace

// Decides whether `name` may be written, without opening it for output. `direct` comes back true
// when the target must be opened in place instead of through a temporary file and a rename. The
// checks against the module being read come before those that look at `force`, so --force cannot
// override them.
bool pcm_check_destination(const std::string& name, const std::string& input, bool force, bool& direct,
                           std::string& error) {
  const std::string shown = name == "-" ? std::string("standard output") : name;
  direct = false;
  if (name == "-") {
    if (input != "-" && stdout_is_file(input)) {
      error = "standard output is " + input + ", the module being read: refused";
      return false;
    }
    if (!force && terminal_stdout_is_tty()) {
      error = "standard output is a terminal: raw PCM is not written there (redirect it, or give --force)";
      return false;
    }
    return true;
  }
  if (is_device_or_pipe(name)) {
    direct = true;  // /dev/null, a named pipe: nothing there to destroy
    return true;
  }
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(name, ec);
  // A failed status query also ends here, since an unknown status does not count as existing; the
  // later open then reports the error.
  if (!std::filesystem::exists(status)) return true;
  if (input != "-" && same_file(name, input)) {
    error = shown + ": is the module being read (" + display_name(input) + "): refused";
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    error = shown + ": is a directory";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    direct = true;  // another kind of file that a rename should not replace
    return true;
  }
  if (!force) {
    error = shown + ": file already exists (--force replaces it)";
    return false;
  }
  return true;
}

// Checks everything that can be refused before creating a file. Once out.file is set, a failure
// leaves it open, and pcm_close with `complete` false closes it and removes the temporary file.
bool pcm_open(PcmOutput& out, const std::string& name, const std::string& input, bool force, OutputFormat format,
              int64_t frames, int32_t rate, const SoundTags& tags, std::string& error) {
  out.name = name == "-" ? std::string("standard output") : name;
  const bool wav = format == OutputFormat::wav;
  if (format_is_encoded(format) && name == "-") {
    error = std::string(format_label(format)) + " is written to a file, not to standard output";
    return false;
  }
  constexpr int64_t MAX_WAV_DATA = 0xFFFFFFFFll - 36;  // the RIFF size must fit 32 bits
  // A frame is 4 bytes, so the limit is 4294967259 / 4 = 1073741814 frames; one more gives
  // 4294967260 bytes and is refused.
  if (wav && frames * 4 > MAX_WAV_DATA) {
    error = out.name + ": too many frames for a WAV file (at most " + std::to_string(MAX_WAV_DATA / 4) + ")";
    return false;
  }
  bool direct = false;
  if (!pcm_check_destination(name, input, force, direct, error)) return false;
  if (name == "-") {
    out.file = stdout;
    out.owned = false;
  } else {
    out.path = name;
    if (direct) {
      out.file = std::fopen(name.c_str(), "wb");
    } else {
      // The data goes to a neighbouring file, so an existing output stays as it was until
      // pcm_close renames over it.
      out.file = create_temporary(name, out.temporary);
    }
    if (!out.file) {
      error = reason(out, "cannot open for writing");
      return false;
    }
    out.owned = true;
  }
  if (format_is_encoded(format)) {
    out.encoder = encoder_open(out.file, format, rate, tags, error);
    if (!out.encoder) {
      error = out.name + ": " + error;
      return false;
    }
    return true;
  }
  if (wav) {
    // The limit check above guarantees that this fits 32 bits. One second at 44100 gives 176400
    // data bytes and a RIFF size of 176436.
    const uint32_t data_bytes = static_cast<uint32_t>(frames * 4);
    uint8_t h[WAV_HEADER_BYTES];
    std::memcpy(h + 0, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte tag and size field, hence 36 of the 44 header bytes.
    put32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);                               // format chunk size
    put16(h + 20, 1);                                // PCM
    put16(h + 22, 2);                                // channels
    put32(h + 24, static_cast<uint32_t>(rate));      // frames per second
    put32(h + 28, static_cast<uint32_t>(rate) * 4);  // bytes per second
    put16(h + 32, 4);                                // bytes per frame
    put16(h + 34, 16);                               // bits per value
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data_bytes);
    if (std::fwrite(h, 1, sizeof(h), out.file) != sizeof(h)) {
      error = reason(out, "write failed");
      return false;
    }
  }
  return true;
}

// Takes interleaved stereo, so `pcm` must hold two values per frame. The WAV header already states
// the length, so the calls together must deliver the frame count given to pcm_open.
bool pcm_write(PcmOutput& out, const int16_t* pcm, int32_t frames, std::string& error) {
  if (out.encoder) {
    if (encoder_write(out.encoder, pcm, frames, error)) return true;
    error = out.name + ": " + error;
    return false;
  }
  const size_t values = static_cast<size_t>(frames) * 2;
  if constexpr (std::endian::native == std::endian::little) {
    // The values are already little-endian in memory: written as they are.
    if (values > 0 && std::fwrite(pcm, sizeof(int16_t), values, out.file) != values) {
      error = reason(out, "write failed");
      return false;
    }
    return true;
  }
  // Big-endian machines swap through this buffer, 4096 values at a time: 10000 values go out as
  // 4096, 4096 and 1808.
  uint8_t bytes[8192];
  size_t done = 0;
  while (done < values) {
    const size_t n = values - done < sizeof(bytes) / 2 ? values - done : sizeof(bytes) / 2;
    for (size_t i = 0; i < n; ++i) {
      const uint16_t v = static_cast<uint16_t>(pcm[done + i]);
      bytes[2 * i] = static_cast<uint8_t>(v);
      bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    if (std::fwrite(bytes, 1, n * 2, out.file) != n * 2) {
      error = reason(out, "write failed");
      return false;
    }
    done += n;
  }
  return true;
}

// Finishes in a fixed order: encoder, flush, close, rename, release. Each step can clear `ok`, and
// `error` keeps the first failure. `complete` false means the render stopped early, so a temporary
// file is deleted instead of renamed.
bool pcm_close(PcmOutput& out, bool complete, std::string& error) {
  if (!out.file) return true;
  bool ok = true;
  if (out.encoder) {
    // The stream's last pages and sizes go out before the file is closed.
    std::string why;
    if (!encoder_close(out.encoder, why)) {
      error = out.name + ": " + why;
      ok = false;
    }
    out.encoder = nullptr;
  }
  // Standard output is not closed here, so this flush is where a failed write of its buffered data
  // shows up. ferror also catches an error left by earlier writes.
  if (ok && (std::fflush(out.file) != 0 || std::ferror(out.file))) {
    error = reason(out, "write failed");
    ok = false;
  }
  // fclose stands before `ok` in the condition so that an owned file is closed even after a
  // failure; `ok` only decides whether a new error is reported.
  if (out.owned && std::fclose(out.file) != 0 && ok) {
    error = reason(out, "write failed");
    ok = false;
  }
  // With the pointer cleared, a second pcm_close returns true at once.
  out.file = nullptr;
  if (!out.temporary.empty()) {
    bool keep = ok && complete;
    if (keep && !replace_with_temporary(out.temporary, out.path)) {
      error = reason(out, "cannot put the rendered file in place");
      keep = ok = false;
    }
    // After a successful rename the temporary name is only forgotten; in every other case its file
    // is deleted too.
    release_temporary(out.temporary, !keep);
    out.temporary.clear();
  }
  return ok;
}
