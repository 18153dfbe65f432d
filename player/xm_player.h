/*
 * xm_player.h — the public interface of the XM (Extended Module) player.
 *
 * What it is: a self-contained player for FastTracker-style .xm modules: a
 * loader, a replayer (patterns, instruments, envelopes, effects), an
 * interpolating voice mixer with click-free volume ramps, and a streaming
 * thread that keeps a looping ring of 16-bit stereo PCM filled for the
 * default audio output device.
 *
 * The module is the player: each loaded module carries its own song
 * position, channels, voices, rate and buffers, so any number of modules
 * render at the same time (each in its own thread if wanted), each exactly
 * as it would alone. Only the output device is one for the program: it
 * plays one module at a time.
 *
 * Lifetime:
 *   1. xm_set_file_callbacks()  once, with five file functions: the player
 *                               never opens files itself (not needed for
 *                               xm_load_memory()).
 *   2. xm_audio_open()          opens the output device at a rate.
 *   3. xm_load() or xm_load_memory(): a module, owned by the caller until
 *                               xm_free().
 *   4. xm_play() / xm_stop()    one module plays on the device at a time.
 *   5. xm_free(), xm_audio_close().
 *   Offline rendering (xm_render_*) replaces steps 2 and 4 for programs that
 *   want the PCM stream itself rather than sound; it needs no device and
 *   goes on beside the device's playback of another module.
 *   xm_song_frames() measures one pass of the song without playing it;
 *   xm_play_frames() plays with an exact end; xm_seek_*() move a playing or
 *   rendering module exactly; xm_set_channel_mute() silences a channel.
 *
 * Threads and lifetime rules:
 *   - A module is used by one thread at a time: calls on the same module
 *     must not overlap, except the position queries (xm_get_order, _row,
 *     _time_ms) and xm_set_channel_mute / xm_get_channel_mute, which may be
 *     called from any thread at any time while the module exists.
 *   - Calls on different modules may overlap freely, on any threads:
 *     loading, offline rendering, seeking, song length.
 *   - The device calls (xm_audio_open, xm_audio_close, xm_play,
 *     xm_play_frames, xm_stop of the playing module, xm_get_frames_played
 *     and a seek of the playing module) are made from one application
 *     thread. While a module plays, a streaming thread created by xm_play()
 *     owns that module's playback state; the position queries read a
 *     per-block snapshot without a lock.
 *   - xm_set_file_callbacks() is called before anything else and not while
 *     any load runs; the callbacks are then called on the thread of each
 *     xm_load() (several at once when loads overlap).
 *   - A module must stay alive (not xm_free'd) while it plays or renders;
 *     xm_free() ends both first. xm_stop() and xm_free() must not be called
 *     from inside a callback. The buffer given to xm_load_memory() is only
 *     read during the call.
 *
 * Output format: frames of two signed 16-bit values, first the left, then the
 * right channel, at the rate given to xm_audio_open() (or xm_render_begin()).
 * xm_render_float() hands out the same stream as 32-bit floats.
 *
 * Errors: results are 1 for done and 0 for refused or failed, or a pointer
 * and NULL. A NULL module makes every function return 0 and do nothing. The
 * player prints nothing; after a failed xm_load(), xm_load_error() says why.
 *
 * Definitions:
 *   tick     2.5 / BPM seconds; the unit of effect processing.
 *   row      speed (+ pattern delay) ticks; one line of a pattern.
 *   order    a position in the song's order table, naming a pattern.
 *   frame    one stereo output sample (two int16 values, 4 bytes).
 *   channel  a column of the patterns (at most 64 are played), 0-based in
 *            the calls that name one.
 *   voice    a mixer voice; channel i sounds on voice i or its partner,
 *            i + 32 in modules of up to 32 channels, i + 64 in larger ones.
 */
#ifndef XM_PLAYER_H
#define XM_PLAYER_H

#include <stddef.h>
#include <stdint.h>

/* ---- Version ---------------------------------------------------------------
 * The version of this header. The major number is the interface version
 * (the shared library's SONAME is libxmplayer.so.MAJOR): it changes when a
 * program built against an older header could break. XM_PLAYER_VERSION is
 * MAJOR * 10000 + MINOR * 100 + PATCH, the form xm_version() returns for the
 * library actually linked. */
#define XM_PLAYER_VERSION_MAJOR 1
#define XM_PLAYER_VERSION_MINOR 0
#define XM_PLAYER_VERSION_PATCH 0
#define XM_PLAYER_VERSION (XM_PLAYER_VERSION_MAJOR * 10000 + XM_PLAYER_VERSION_MINOR * 100 + XM_PLAYER_VERSION_PATCH)

/* XM_API marks what the shared library exports: everything else in it is
 * hidden. */
#if !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define XM_API __attribute__((visibility("default")))
#else
#define XM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library linked, as XM_PLAYER_VERSION. */
XM_API int32_t xm_version(void);

/* A loaded module: its song (read-only once loaded) and the player that
 * plays it (song position, channels, voices, finetunes, rate, buffers).
 * Opaque to applications; owned by the caller of xm_load or
 * xm_load_memory. */
typedef struct XmModule XmModule;

/* ---- File callbacks -------------------------------------------------------
 * The player reaches files only through these five functions.
 *   open:  path (NUL-terminated) -> handle for binary reading, NULL on failure.
 *   close: releases the handle; the result is ignored.
 *   read:  copies up to `count` bytes from the current position into
 *          `buffer`, advances the position, returns the bytes delivered.
 *   seek:  origin 0 (SEEK_SET): position = offset; origin 1 (SEEK_CUR):
 *          position += offset. No other origin is used. Result ignored.
 *   tell:  the absolute byte offset of the current position.
 * They are called on the thread that calls xm_load(). */
typedef void* (*XmFileOpen)(const char* path);
typedef int32_t (*XmFileClose)(void* handle);
typedef int32_t (*XmFileRead)(void* buffer, int32_t count, void* handle);
typedef int32_t (*XmFileSeek)(void* handle, int32_t offset, int32_t origin);
typedef int32_t (*XmFileTell)(void* handle);

/* Installs the five callbacks, all or nothing: if any argument is NULL, all
 * five entries are cleared (xm_audio_open then refuses to open). */
XM_API void xm_set_file_callbacks(XmFileOpen open, XmFileClose close, XmFileRead read, XmFileSeek seek,
                                  XmFileTell tell);

/* ---- Sample data supplier -------------------------------------------------
 * Optional replacement for the sample data stored in the file. Called by
 * xm_load once per sample of non-zero length with a zero-filled destination
 * (room for `bytes` + 16 bytes), the byte count the data occupies in the
 * file, the bits per value (8 or 16), the 0-based instrument index and the
 * 0-based sample index. It must deliver plain (not delta-coded) values in the
 * file's width; 16-bit values little-endian. For a ModPlug ADPCM sample it
 * is asked for the 8-bit values the packed data stands for (`bytes` = the
 * sample's length, `bits` = 8). */
typedef void (*XmSampleLoader)(void* buffer, int32_t bytes, int32_t bits, int32_t instrument, int32_t sample);

/* ---- Audio device ---------------------------------------------------------
 * Opens the default output device for 16-bit stereo at `rate` frames per
 * second (the second argument is unused; pass 0). Modules played on it
 * render at that rate: blocks of about 20 ms, a ring of 100 blocks, volume
 * ramps of about 2.9 ms. Closes a device opened earlier first.
 * Returns 1 when open; 0 when the file callbacks are not installed or the
 * rate is outside XM_RATE_MIN..XM_RATE_MAX (the geometry cannot serve it:
 * no frames in a ramp, or a ring too large) — nothing is touched in these
 * two cases — or when no output device can be opened (the earlier device
 * is closed then).
 * Must not be called while a module plays on the device. */
#define XM_RATE_MIN 345    /* below this a volume ramp has no frames      */
#define XM_RATE_MAX 768000 /* above this the ring would exceed 12 MiB     */
XM_API int32_t xm_audio_open(int32_t rate, int32_t unused);

/* Why the last xm_audio_open() failed (XM_AUDIO_OK after a success). */
enum XmAudioError {
  XM_AUDIO_OK = 0,
  XM_AUDIO_NO_CALLBACKS, /* xm_set_file_callbacks was not called          */
  XM_AUDIO_BAD_RATE,     /* the rate is outside XM_RATE_MIN..XM_RATE_MAX  */
  XM_AUDIO_NO_DEVICE,    /* no sound card or sound server answered        */
  XM_AUDIO_RATE_REFUSED  /* the output device does not play this rate     */
};
XM_API int32_t xm_audio_error(void);

/* Resets (silences) and closes the device. Must not be called while a module
 * plays. Safe to call when nothing is open. */
XM_API void xm_audio_close(void);

/* 1 when the open device has failed while playing: it stopped taking frames
 * on an error of its own (the sound server went away, the card or its
 * driver is gone), so that nothing is heard and the position queries stand
 * still until xm_stop. 0 otherwise, also when nothing is open or plays and
 * for a device that cannot tell (winmm). The player neither reopens nor
 * retries; xm_stop, xm_audio_close and a new xm_audio_open try the device
 * again (with PortAudio: the default device of the list found at the
 * first open). Application thread. */
XM_API int32_t xm_audio_failed(void);

/* ---- Loading --------------------------------------------------------------
 * Loads an XM file through the file callbacks. `sample_loader` may be NULL.
 * Takes format versions 1.02 to 1.04, up to 64 channels and 32 samples per
 * instrument, ModPlug ADPCM samples, and files cut short after the module
 * header (what the file lacks loads empty; see XmModuleInfo).
 * Returns the module, or NULL (nothing printed, nothing left allocated, a
 * running playback left alone); xm_load_error() then tells why. */
XM_API XmModule* xm_load(const char* path, XmSampleLoader sample_loader);

/* Loads an XM file from `bytes` bytes at `data` with the same parser, the
 * same checks and the same failure reasons as xm_load(); no file callbacks
 * are needed. The buffer is only read, never past `bytes`, and only during
 * the call (the module keeps copies of what it needs). Returns the module,
 * or NULL with xm_load_error() telling why: XM_LOAD_OPEN_FAILED for a NULL
 * `data` with `bytes` > 0, XM_LOAD_TOO_LARGE for more than 2^31 - 1 bytes, otherwise what
 * xm_load() would say of a file with these bytes. */
XM_API XmModule* xm_load_memory(const void* data, size_t bytes, XmSampleLoader sample_loader);

/* Stops the module's playback or offline render and releases the module and
 * all it owns. Returns 1, or 0 for NULL. The module must not be used
 * afterwards. */
XM_API int32_t xm_free(XmModule* module);

/* Why the last xm_load() or xm_load_memory() on this thread failed
 * (XM_LOAD_OK after a success). */
enum XmLoadError {
  XM_LOAD_OK = 0,
  XM_LOAD_NO_CALLBACKS,     /* xm_set_file_callbacks was not called        */
  XM_LOAD_OPEN_FAILED,      /* the file is missing or cannot be opened     */
  XM_LOAD_NOT_XM,           /* the file does not start "Extended Module: " */
  XM_LOAD_TRUNCATED,        /* the file ends inside the module header      */
  XM_LOAD_BAD_CHANNELS,     /* 0 channels, or more than 64                 */
  XM_LOAD_BAD_HEADER,       /* another header value the player cannot use  */
  XM_LOAD_TOO_MANY_SAMPLES, /* an instrument declares more than 32 samples */
  XM_LOAD_TOO_LARGE,        /* a size from the file exceeds the loader's caps */
  XM_LOAD_OUT_OF_MEMORY     /* an allocation failed                        */
};
XM_API int32_t xm_load_error(void);
/* A short English text for an XmLoadError code, e.g. "not an XM file". */
XM_API const char* xm_load_error_text(int32_t code);

/* ---- Playback -------------------------------------------------------------
 * Starts playing `module` on the device from its first order, at the
 * device's rate (ending the module's own offline render, and stopping the
 * module that played on the device before): renders the whole ring, hands
 * it to the device, starts the streaming thread. Returns 1 when playing; 0
 * for NULL, when no device is open, or when an allocation or the thread
 * start failed (then nothing is left running). */
XM_API int32_t xm_play(XmModule* module);

/* Ends the module's playback (silencing the device and returning only after
 * the streaming thread has ended) or its offline render, and releases its
 * playback buffers. Other modules go on. Returns 1 (also when the module
 * neither played nor rendered), or 0 for NULL. */
XM_API int32_t xm_stop(XmModule* module);

/* Position of the audible block (not of the renderer, which runs about one
 * ring length ahead): order (0..255), row (0..255), elapsed milliseconds,
 * all three from the same render of that block; 0 when the module neither
 * plays nor renders. During offline rendering: the block of the next frame
 * xm_render hands out. Lock-free; may be called from any thread while the
 * module exists. */
XM_API int32_t xm_get_order(XmModule* module);
XM_API int32_t xm_get_row(XmModule* module);
XM_API int32_t xm_get_time_ms(XmModule* module);

/* The level of each channel in the audible block (the same block as the
 * position queries): the louder of the channel's voices, its volume
 * (after envelopes, fadeout and global volume, 0..127) doubled, 0..254; 0
 * for a silent or idle voice. Written for channels 0..count-1 into
 * `levels` (0 beyond the module's channels); returns the module's channels
 * written, 0 for NULL arguments. All 0 when the module neither plays nor
 * renders. Lock-free, any thread, as the position queries. For level
 * meters. */
XM_API int32_t xm_get_channel_levels(XmModule* module, uint8_t* levels, int32_t count);

/* Frames of the blocks a module renders at `rate` (about 20 ms; 0 for a
 * rate outside XM_RATE_MIN..XM_RATE_MAX). A seek of the module playing on
 * the device goes on from the start of the block holding the frame: a
 * program that keeps the song position itself seeks to a multiple of this. */
XM_API int32_t xm_block_frames(int32_t rate);

/* ---- Offline rendering ----------------------------------------------------
 * Renders the PCM stream that the device would receive during playback,
 * without a device or thread, through the same block renderer. Each module
 * renders on its own: several modules render at once, also while another
 * module plays on the device.
 *   xm_render_begin: ends the module's playback or earlier render, renders
 *                    at `rate` from now on, resets the module for play.
 *                    Returns 1, or 0 for NULL, a refused rate or no memory.
 *   xm_render:       writes `frames` frames (2 * frames int16 values) into
 *                    `pcm`, continuing where the previous call ended; the
 *                    stream does not depend on how it is cut into calls.
 *                    Returns the frames written (0 when not begun for this
 *                    module, for a NULL `pcm` or `frames` <= 0).
 *   xm_render_float: the same stream as 32-bit floats, 2 * frames values,
 *                    each the mix in 16-bit units times exactly 2^-15 (a
 *                    power of two: no rounding). Full scale is +-1.0; a
 *                    loud mix gives values beyond +-1.0, handed out as they
 *                    are (no clipping: clip or limit them as the program
 *                    needs). Rounded to nearest (ties to even) after a
 *                    multiplication by 32768 and clipped to -32768..32767,
 *                    a value equals the 16-bit one. Calls of both kinds may
 *                    alternate; together they hand out one stream.
 *   xm_render_end:   releases the buffers. Returns 1, or 0 for NULL.
 * xm_play, xm_stop and xm_free of the module end its offline render. */
XM_API int32_t xm_render_begin(XmModule* module, int32_t rate);
XM_API int32_t xm_render(XmModule* module, int16_t* pcm, int32_t frames);
XM_API int32_t xm_render_float(XmModule* module, float* out, int32_t frames);
XM_API int32_t xm_render_end(XmModule* module);

/* ---- Exact seek -----------------------------------------------------------
 * Moves a module that plays or renders to a song position. What follows is
 * byte for byte what playing from the start gives from that point on: the
 * song is run from its start (as this playback began: the same finetunes,
 * tempo, global volume), its voices advanced without mixing exactly as
 * mixing would advance them, so notes started before the target sound on
 * as they would, mid-ramp and mid-fadeout included. Costs a small part of
 * rendering up to the target (it is made again from the start each time).
 *   xm_seek_frame:     to song frame `frame` (counted from the song's first
 *                      frame, as xm_play_frames counts; past the song's
 *                      end the song goes on as it plays there: restart
 *                      position, loops). Offline, the next frame handed out
 *                      is that frame. On the device the sound goes on from
 *                      the start of the block (about 20 ms) holding it, the
 *                      ring being cut in blocks, and xm_get_frames_played
 *                      counts from the seek.
 *   xm_seek_order_row: to the first tick of `row` of order `order` (0-based),
 *                      on its first visit when the song reaches it more
 *                      than once.
 * Returns 1 when moved; 0 for NULL, a module that neither plays nor renders,
 * a negative frame, a row that one pass of the song (xm_song_frames' rule)
 * does not reach or reaches only after the end of xm_play_frames, or when
 * out of memory — the module is left as it was in these cases; also 0 when
 * a seek of the module playing on the device cannot start the streaming
 * thread again (the module is stopped then). With an end (xm_play_frames),
 * the end stays where it was in song frames. Called from the thread that
 * renders the module (the device calls' thread for a playing module). */
XM_API int32_t xm_seek_frame(XmModule* module, int64_t frame);
XM_API int32_t xm_seek_order_row(XmModule* module, int32_t order, int32_t row);
/* The song frame xm_seek_order_row would go to (the first tick of `row`
 * of order `order`, on its first visit), without moving: -1 where that
 * seek would return 0 (nor for out of memory). Needs a module that plays
 * or renders (the frame is counted at its rate), as the seeks do. */
XM_API int64_t xm_order_row_frame(XmModule* module, int32_t order, int32_t row);

/* ---- Channel mute ---------------------------------------------------------
 * Mutes (`muted` non-zero) or unmutes channel `channel` (0-based) of the
 * module; every channel starts unmuted and a mute lasts until undone, also
 * across play starts and seeks. A muted channel's voices add nothing to the
 * mix (they are advanced without being mixed, so an unmute goes on exactly
 * where the channel stands); the other channels sound exactly as before.
 * Takes effect at a block boundary (blocks of about 20 ms): offline at the
 * block after the one being handed out; on the device at the block after
 * the one the device is taking when the streaming thread next looks (it
 * looks every 5 ms), so it is heard within about 25 ms plus the sound
 * system's own latency. From that block on the output is exactly what an
 * offline render gives with the same mutes set from the same block: the
 * streaming thread renders the ring ahead again (about two seconds of song;
 * roughly 1 ms of work for 32 busy channels). Returns 1, or 0 for NULL or a
 * channel the module does not have. Any thread, at any time while the
 * module exists.
 * xm_get_channel_mute: 1 when muted, else 0. */
XM_API int32_t xm_set_channel_mute(XmModule* module, int32_t channel, int32_t muted);
XM_API int32_t xm_get_channel_mute(XmModule* module, int32_t channel);

/* ---- Stereo separation and gain ---------------------------------------
 * How wide and how loud the module's output is, for the listener's taste;
 * every module starts at 100 % and 0 dB, which is the mix exactly as it
 * has always been rendered (the shaping is then not done at all). Both are
 * as exact as the mix: the same bytes on every machine and mix path.
 *   separation: a whole percentage, 0 (mono) .. 200; 100 leaves the stereo
 *               as the module pans it. Each frame's mid M = (L + R) / 2 and
 *               side S = (L - R) / 2 become L = M + s S, R = M - s S with
 *               s = percent / 100, in single precision; at 0 both values
 *               are M, exactly equal.
 *   gain:       in dB, -40.0 .. +20.0, taken to the nearest 0.1 dB
 *               (halfway cases away from zero): each value (after the
 *               separation) times 10^(dB / 20), the factor written out to
 *               single precision in the library (no run-time pow). Applied
 *               before the 16-bit conversion, which saturates at
 *               -32768..32767; xm_render_float hands the gained values out
 *               unclipped, beyond +-1.0 where they are.
 * The setters return 1, or 0 (nothing changed) for NULL, a value out of
 * range (NaN included), a module that plays or renders (stop it, or end
 * the render, first: the settings hold for a whole playback and its
 * seeks) or, in a build that leaves them out (XM_STEREO_GAIN off: the size
 * build), any value but 100 and 0 dB. The getters return the module's
 * setting (100 and 0.0 for NULL); xm_get_gain_db the setting in tenths of
 * a dB divided by 10 in single precision. Any thread, while no other
 * thread starts or seeks the module. */
#define XM_STEREO_SEPARATION_DEFAULT 100
#define XM_STEREO_SEPARATION_MAX 200
#define XM_GAIN_DB_MIN (-40.0f)
#define XM_GAIN_DB_MAX 20.0f
XM_API int32_t xm_set_stereo_separation(XmModule* module, int32_t percent);
XM_API int32_t xm_get_stereo_separation(const XmModule* module);
XM_API int32_t xm_set_gain_db(XmModule* module, float db);
XM_API float xm_get_gain_db(const XmModule* module);

/* ---- Playback reading ------------------------------------------------------
 * How the module's cells are read into sound. XM_READING_STANDARD (every
 * module's reading after its load) is this player's own arithmetic: the
 * same bytes as every earlier version. XM_READING_FT2 plays as FastTracker 2
 * plays where the two differ; it is as exact (the same bytes on every
 * machine and mix path). What it changes, each only in this reading:
 *   - note delay (EDx): a delayed note takes the cell's instrument, volume
 *     column and envelopes as FT2 does; EDx past the row's ticks drops it;
 *   - key off, fade-out and the volume without a volume envelope;
 *   - instrument and sample memory, invalid instruments and samples;
 *   - tone portamento memory, pick-up and direction; sample offset memory
 *     and offsets past the sample's end;
 *   - the modulators: arpeggio's tick table, vibrato and tremolo shapes,
 *     glissando, tremor, the auto-vibrato sweep;
 *   - pattern loops and pattern delays; global volume within a row;
 *   - panning: FT2's square-root pan law, pan memory, the panning
 *     envelope's sustain release;
 *   - pitch: finetune precision, note limits, period wraparound.
 * xm_set_reading returns 1, or 0 for NULL, an unknown reading, a module
 * that plays or renders (stop it, or end the render, first) or FT2 in a
 * build that leaves that reading out (XM_FT2_READING off): the reading
 * holds for a whole playback, its seeks included, and for xm_song_frames.
 * xm_get_reading returns the module's reading (XM_READING_STANDARD for
 * NULL). Any thread, while no other thread starts or seeks the module. */
#define XM_READING_STANDARD 0
#define XM_READING_FT2 1
XM_API int32_t xm_set_reading(XmModule* module, int32_t reading);
XM_API int32_t xm_get_reading(const XmModule* module);

/* ---- Interpolation ---------------------------------------------------------
 * How the mixer reads a sample between its values. XM_INTERPOLATION_LINEAR
 * (every module's after its load) is this player's own arithmetic, the same
 * bytes as every earlier version. The others are as exact (the same bytes
 * on every machine and mix path):
 *   NEAREST  the value nearest the play position;
 *   CUBIC    a 4-point Catmull-Rom spline;
 *   SINC     an 8-point Kaiser-windowed sinc (4096 phases of the fraction).
 * At loop ends and ping-pong turns every mode reads the values the loop
 * plays; past the end of an unlooped sample, silence. The volume ramps are
 * those of the linear mode. What is not the tone of a pure sine played
 * across the audible range lies about 13 (nearest), 32 (linear), 44
 * (cubic) and 84 dB (sinc) below it; the mixing CPU is about 1.2, 1.6 and
 * 2 times linear's for nearest, cubic and sinc.
 * xm_set_interpolation returns 1, or 0 for NULL, an unknown mode, a module
 * that plays or renders (stop it, or end the render, first) or a mode other
 * than linear in a build that leaves them out (XM_INTERPOLATIONS off).
 * xm_get_interpolation returns the module's mode (XM_INTERPOLATION_LINEAR
 * for NULL). Any thread, while no other thread starts or seeks the module. */
#define XM_INTERPOLATION_NEAREST 0
#define XM_INTERPOLATION_LINEAR 1
#define XM_INTERPOLATION_CUBIC 2
#define XM_INTERPOLATION_SINC 3
XM_API int32_t xm_set_interpolation(XmModule* module, int32_t mode);
XM_API int32_t xm_get_interpolation(const XmModule* module);

/* ---- Song facts, length and end --------------------------------------
 * What a loaded module declares (after the loader's clamps). Returns 1, or 0
 * for a NULL module or `info`. Reads only what xm_load wrote, so it may be
 * called at any time, also while the module plays. */
typedef struct XmModuleInfo {
  int32_t channels; /* pattern columns, 1..64                      */
  int32_t patterns; /* patterns held (the file's, plus empty ones
                                 that the order table names but the file
                                 lacks)                                      */
  int32_t instruments;
  int32_t samples;             /* samples of all instruments together         */
  int32_t song_length;         /* orders in the song, 1..256                  */
  int32_t restart_position;    /* order played after the last, 0..song_length-1 */
  int32_t linear_frequencies;  /* 1: linear frequency table, 0: Amiga periods */
  int32_t speed;               /* ticks per row at play start                 */
  int32_t bpm;                 /* tempo at play start                         */
  int32_t missing_instruments; /* the last instruments, loaded empty because
                                  the file ends before or inside them (0 for
                                  a whole file)                             */
} XmModuleInfo;
XM_API int32_t xm_module_info(const XmModule* module, XmModuleInfo* info);

/* ---- What the module holds, for display ----------------------------------
 * Read only what xm_load wrote, so they may be called at any time, also
 * while the module plays (as xm_module_info).
 *   xm_order_pattern:  the pattern that order `order` (0-based) plays; -1
 *                      for NULL or an order outside the song.
 *   xm_pattern_rows:   rows of pattern `pattern`; 0 for NULL or a pattern
 *                      outside 0..patterns-1.
 *   xm_get_cell:       the cell at `row`, `channel` (0-based) of `pattern`
 *                      into `cell`: note 0 none, 1..96 (1 = C-0), 255 key
 *                      off; instrument 0 none, 1..128; the volume-column
 *                      byte; effect and parameter as in the file. Returns
 *                      1, or 0 (nothing written) for anything out of range.
 *   xm_instrument_name, xm_sample_name: the 22 bytes of the name as the
 *                      file holds them (the tracker's code page, may hold
 *                      any byte) and a NUL, into `name`; instrument and
 *                      sample 0-based. Returns 1, or 0 out of range.
 *   xm_instrument_samples: samples of instrument `instrument`; 0 out of
 *                      range. */
typedef struct XmCell {
  uint8_t note, instrument, volume, effect, param;
} XmCell;
XM_API int32_t xm_order_pattern(const XmModule* module, int32_t order);
XM_API int32_t xm_pattern_rows(const XmModule* module, int32_t pattern);
XM_API int32_t xm_get_cell(const XmModule* module, int32_t pattern, int32_t row, int32_t channel, XmCell* cell);
XM_API int32_t xm_instrument_name(const XmModule* module, int32_t instrument, char name[23]);
XM_API int32_t xm_instrument_samples(const XmModule* module, int32_t instrument);
XM_API int32_t xm_sample_name(const XmModule* module, int32_t instrument, int32_t sample, char name[23]);

/* The frames that one pass of the song lasts at `rate`: a dry run of the
 * sequencer from play start, without mixing, up to (not including) the tick
 * that comes back to a row already played. Coming back counts the wrap to
 * the restart position and jumps backwards (Bxx, Dxx), not the repeats of a
 * pattern loop (E6y). Playback and offline rendering at `rate` reach that
 * row after exactly this many frames, so rendering this many frames cuts
 * the song where it would start over. A song that has not come back after
 * XM_SONG_MAX_SECONDS is cut there (the result is then that many seconds
 * of frames).
 * Runs on a fresh player of the module's song and leaves the module (its
 * finetunes, which E5y writes, its channels, voices and rate) as it was.
 * Returns the frames (at least 1); 0 for NULL, a rate outside
 * XM_RATE_MIN..XM_RATE_MAX, while the module plays or renders offline (as
 * it always has: it measures a module that is not playing), or when out of
 * memory. Other modules may play or
 * render meanwhile. */
#define XM_SONG_MAX_SECONDS 7200
XM_API int64_t xm_song_frames(XmModule* module, int32_t rate);

/* xm_play with an end: from frame `end_frames` on (counted from the first
 * frame of the song) the device receives silence, exact to the frame; the
 * position queries then stay at the last row played. A negative
 * `end_frames` plays without end, as xm_play. The end holds for this
 * playback only: a later xm_play or offline render of the module has none.
 * Returns as xm_play. */
XM_API int32_t xm_play_frames(XmModule* module, int64_t end_frames);

/* Frames the device has taken from the ring since playback began, from the
 * device's own counter (ahead of the sound heard by the output's latency).
 * 0 for NULL and for a module that does not play on the device (also
 * during its offline rendering). A seek of the playing module starts the
 * count again from 0.
 * The count goes on past the 32-bit counter of the device (6.7 hours at
 * 44100 Hz) as long as it is asked at least once an hour. Application
 * thread. */
XM_API int64_t xm_get_frames_played(XmModule* module);

#ifdef __cplusplus
}
#endif

#endif /* XM_PLAYER_H */
