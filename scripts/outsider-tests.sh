#!/usr/bin/env bash
# outsider-tests.sh — uses the player as another project would: installs a
# finished build into a temporary prefix, then builds the C examples from a
# copy outside the repository with nothing but that prefix, four ways:
# pkg-config and find_package, each against the shared and the static
# library. Each WAV example renders a real module; the result must equal
# `xmplay -o` of the installed xmplay byte for byte. Also: the installed
# files (manual page, pkg-config file, CMake package, no internal header),
# and the repository inside another project (add_subdirectory), built
# without PortAudio (XM_WITH_PORTAUDIO=OFF): its library needs no audio
# package.
#
# Usage: bash scripts/outsider-tests.sh      (after a build in XM_BUILD_DIR,
#                                             default build; XM_JOBS=N)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

case "${1:-}" in
  -h|--help) sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

if [ ! -f "$XM_BUILD/CMakeCache.txt" ]; then
  echo "outsider-tests.sh: no build in $XM_BUILD (run the configure and build stages first)" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/xmplayer-outsider.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# ---- install ----
cmake --install "$XM_BUILD" --prefix "$prefix" > "$work/install.log"
libdir="$(cd "$prefix" && ls -d lib*/pkgconfig | head -n 1 | xargs dirname)"
for f in include/xm_player.h "$libdir/libxmplayer.a" "$libdir/libxmplayer.so" "$libdir/pkgconfig/xmplayer.pc" \
         "$libdir/cmake/xmplayer/xmplayerConfig.cmake" "$libdir/cmake/xmplayer/xmplayerConfigVersion.cmake" \
         bin/xmplay bin/compo-filler share/man/man1/xmplay.1 share/xmplayer/track.xm share/doc/xmplayer/LICENSE; do
  if [ -s "$prefix/$f" ]; then pass "installed $f"; else fail "not installed: $f"; fi
done
if [ "$(find "$prefix/include" -type f | wc -l)" -ne 1 ]; then
  fail "headers besides xm_player.h installed: $(cd "$prefix/include" && find . -type f | tr '\n' ' ')"
fi
soname="$(readelf -d "$prefix/$libdir/libxmplayer.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
major="$(sed -n 's/^#define XM_PLAYER_VERSION_MAJOR \([0-9]*\)$/\1/p' "$prefix/include/xm_player.h")"
if [ "$soname" = "libxmplayer.so.$major" ]; then pass "SONAME $soname"; else fail "SONAME '$soname', want libxmplayer.so.$major"; fi
# The build tree's libxmplayer.a is the installed one, so that a program
# linked against the build tree gets what an installed one gets.
if cmp -s "$XM_BUILD/lib/libxmplayer.a" "$prefix/$libdir/libxmplayer.a"; then
  pass "build tree's lib/libxmplayer.a is the installed libxmplayer.a"
else
  fail "build tree's lib/libxmplayer.a differs from the installed libxmplayer.a (or is missing)"
fi
# The test controls live in a test-only library, not in what is installed.
hooks="$(nm -C --defined-only -g "$prefix/$libdir/libxmplayer.a" 2>/dev/null |
         grep -E ' (virtual_device_[a-z_]+|xm_alloc_(fail_after|fail_reset|count|live|bytes)|audio_device_override|playback_fail_thread_start_next)(\(|$)' || true)"
if [ -z "$hooks" ]; then pass "no test controls in libxmplayer.a"; else fail "test controls in libxmplayer.a: $hooks"; fi
# Both installed libraries define for others exactly the header's functions.
for library in "$libdir/libxmplayer.a" "$libdir/libxmplayer.so"; do
  if out="$(python3 "$XM_ROOT/tests/scripts/check_exports.py" --library "$prefix/$library" --header "$prefix/include/xm_player.h")"; then
    pass "$library: $out"
  else
    fail "$library: $out"
  fi
done
if man -l "$prefix/share/man/man1/xmplay.1" 2>/dev/null | grep -q -- '--seconds' ||
   grep -q 'seconds' "$prefix/share/man/man1/xmplay.1"; then
  pass "manual page names the options"
else
  fail "manual page lacks the options"
fi

# The module: a short real one, else the demo's track that is installed.
module="$XM_ROOT/../shared/xm/vodovod-walk.xm"
if [ ! -f "$module" ]; then
  echo "real modules not found in $XM_ROOT/../shared/xm: using the installed track.xm"
  module="$prefix/share/xmplayer/track.xm"
fi
jingle="$XM_ROOT/../shared/xm/ballz-finalman-quickie.xm"
[ -f "$jingle" ] || jingle="$module"
"$prefix/bin/xmplay" -q -o "$work/reference.wav" "$module"

# ---- the examples, from a copy outside the repository ----
cp -r "$XM_ROOT/examples" "$work/examples"
src="$work/examples"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
cflags=(-std=c11 -Wall -Wextra -Wpedantic -Werror -O2)
have_portaudio=0
pkg-config --exists portaudio-2.0 && have_portaudio=1

# Checks one build of the examples (the programs example_NAME in `dir`):
# each WAV example renders the module, which must equal xmplay -o; the mix
# example must give the clamped sum of the two modules' renders; the
# PortAudio example must start, then fail cleanly on a missing file. The
# shared library comes from the prefix (run_libdir), not from a system
# folder.
run_libdir=""
check_build() {
  local name="$1" dir="$2" example
  for example in render_wav load_memory; do
    local bin="$dir/example_$example" wav="$work/$name-$example.wav"
    [ -x "$bin" ] || continue
    if ! LD_LIBRARY_PATH="$run_libdir" "$bin" "$module" "$wav"; then
      fail "$name: example_$example failed"
    elif cmp -s "$wav" "$work/reference.wav"; then
      pass "$name: example_$example: $(stat -c %s "$wav") bytes, equal to xmplay -o"
    else
      fail "$name: example_$example differs from xmplay -o"
    fi
    rm -f "$wav"
  done
  if [ -x "$dir/example_mix_two" ]; then
    if LD_LIBRARY_PATH="$run_libdir" python3 "$XM_ROOT/tests/scripts/check_mix_example.py" --example "$dir/example_mix_two" \
         --xmplay "$prefix/bin/xmplay" --music "$module" --jingle "$jingle" --start-seconds 2; then
      pass "$name: example_mix_two"
    else
      fail "$name: example_mix_two"
    fi
  fi
  if [ -x "$dir/example_portaudio_play" ]; then
    local out status=0
    out="$(LD_LIBRARY_PATH="$run_libdir" "$dir/example_portaudio_play" "$work/missing.xm" 2>&1)" || status=$?
    if [ "$status" -eq 1 ] && [[ "$out" == *"missing.xm: cannot open the file"* ]]; then
      pass "$name: example_portaudio_play starts and reports a missing file"
    else
      fail "$name: example_portaudio_play gave status $status: $out"
    fi
  elif [ "$have_portaudio" -eq 1 ] && [ "$name" != add_subdirectory ]; then
    fail "$name: example_portaudio_play was not built"
  fi
}

# Whether `bin` loads libxmplayer.so (want: yes or no).
check_linkage() {
  local name="$1" bin="$2" want="$3"
  if readelf -d "$bin" | grep -q 'NEEDED.*libxmplayer\.so'; then
    [ "$want" = yes ] && pass "$name: linked to the shared library" || fail "$name: needs libxmplayer.so"
  else
    [ "$want" = no ] && pass "$name: the library linked in" || fail "$name: does not use libxmplayer.so"
  fi
}

# Builds every example with the compiler alone: example_NAME in `dir` from
# NAME.c, linked with `libs` (word-split), PortAudio's flags for the one
# that uses it.
build_with_cc() {
  local dir="$1" libs="$2" f name extra
  mkdir -p "$dir"
  for f in "$src"/*.c; do
    name="$(basename "$f" .c)"
    extra=""
    if [ "$name" = portaudio_play ]; then
      [ "$have_portaudio" -eq 1 ] || continue
      extra="$(pkg-config --cflags --libs portaudio-2.0)"
    fi
    # shellcheck disable=SC2086
    cc "${cflags[@]}" $pc_cflags "$f" -o "$dir/example_$name" $libs $extra || fail "$dir: $name.c does not build"
  done
}

# pkg-config, shared.
run_libdir="$prefix/$libdir"
pc_cflags="$(pkg-config --cflags xmplayer)"
build_with_cc "$work/pc-shared" "$(pkg-config --libs xmplayer)"
check_linkage pkg-config-shared "$work/pc-shared/example_render_wav" yes
check_build pkg-config-shared "$work/pc-shared"

# pkg-config, static: --static adds what libxmplayer.a needs; -Bstatic
# makes the linker take the archive although the shared library is beside it.
static_libs="$(pkg-config --static --libs xmplayer)"
static_libs="${static_libs/-lxmplayer/-Wl,-Bstatic -lxmplayer -Wl,-Bdynamic}"
build_with_cc "$work/pc-static" "$static_libs"
check_linkage pkg-config-static "$work/pc-static/example_render_wav" no
check_build pkg-config-static "$work/pc-static"

# find_package, shared and static.
for kind in shared static; do
  static=OFF
  [ "$kind" = static ] && static=ON
  dir="$work/cmake-$kind"
  cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" -DXMPLAYER_STATIC="$static" \
    -DCMAKE_C_FLAGS="-Werror" > "$dir.log" 2>&1 || { cat "$dir.log"; fail "find_package-$kind: configure failed"; continue; }
  cmake --build "$dir" -j "$XM_JOBS" >> "$dir.log" 2>&1 || { cat "$dir.log"; fail "find_package-$kind: build failed"; continue; }
  check_linkage "find_package-$kind" "$dir/example_render_wav" "$([ "$kind" = shared ] && echo yes || echo no)"
  check_build "find_package-$kind" "$dir"
done

# ---- add_subdirectory, built without PortAudio ----
# A project that has this repository inside it, configured with
# XM_WITH_PORTAUDIO=OFF: only the library and the project's program are
# built, and the library needs no audio package.
sub="$work/subproject"
mkdir -p "$sub"
cp "$src/render_wav.c" "$src"/*.h "$sub/"
cat > "$sub/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(outsider_app LANGUAGES C)
add_subdirectory("$XM_ROOT" xmplayer)
add_executable(example_render_wav render_wav.c)
target_link_libraries(example_render_wav PRIVATE xmplayer::xmplayer)
CMAKE
subbuild="$XM_BUILD-subproject"
rm -f "$subbuild/CMakeCache.txt"
if cmake -S "$sub" -B "$subbuild" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXM_WITH_PORTAUDIO=OFF "${XM_CI_OPTIONS[@]}" \
     > "$work/sub.log" 2>&1 &&
   cmake --build "$subbuild" -j "$XM_JOBS" --target example_render_wav >> "$work/sub.log" 2>&1; then
  pass "add_subdirectory: configured and built"
  if grep -q 'Building CXX object.*\(tests\|tools\|demo\|bench\)/' "$work/sub.log"; then
    fail "add_subdirectory: built more than the library"
  fi
  lib="$(find "$subbuild" -name 'libxmplayer.so.*' -type f | head -n 1)"
  if [ -z "$lib" ]; then
    fail "add_subdirectory: no shared library built"
  elif readelf -d "$lib" | grep -E -q 'NEEDED.*(portaudio|asound)'; then
    fail "XM_WITH_PORTAUDIO=OFF: libxmplayer.so needs an audio library"
  else
    pass "XM_WITH_PORTAUDIO=OFF: libxmplayer.so needs no audio library"
  fi
  run_libdir=""  # the build's own library, through its run path
  check_linkage add_subdirectory "$subbuild/example_render_wav" yes
  check_build add_subdirectory "$subbuild"
else
  cat "$work/sub.log"
  fail "add_subdirectory with XM_WITH_PORTAUDIO=OFF: configure or build failed"
fi

echo
if [ "$failures" -gt 0 ]; then
  echo "outsider tests: $failures failure(s)"
  exit 1
fi
echo "outsider tests: all passed"
