/*
 * example_files.h — the five file functions that every example hands to the
 * player (xm_set_file_callbacks): plain stdio. The player never opens files
 * itself, so a program can just as well serve modules from an archive or
 * from memory through these callbacks.
 */
#ifndef EXAMPLE_FILES_H
#define EXAMPLE_FILES_H

#include <stdint.h>
#include <stdio.h>

#include "xm_player.h"

static void* example_open(const char* path) { return fopen(path, "rb"); }
static int32_t example_close(void* handle) { return fclose((FILE*)handle); }
static int32_t example_read(void* buffer, int32_t count, void* handle) {
  if (count <= 0) return 0;
  return (int32_t)fread(buffer, 1, (size_t)count, (FILE*)handle);
}
/* origin 0: from the start, 1: from the current position. */
static int32_t example_seek(void* handle, int32_t offset, int32_t origin) {
  return fseek((FILE*)handle, offset, origin == 1 ? SEEK_CUR : SEEK_SET);
}
static int32_t example_tell(void* handle) { return (int32_t)ftell((FILE*)handle); }

static void example_install_files(void) {
  xm_set_file_callbacks(example_open, example_close, example_read, example_seek, example_tell);
}

/* Loads `path`, or prints why not (e.g. "song.xm: not an XM file") and
 * returns NULL. */
static XmModule* example_load(const char* program, const char* path) {
  XmModule* module = xm_load(path, NULL);
  if (!module) fprintf(stderr, "%s: %s: %s\n", program, path, xm_load_error_text(xm_load_error()));
  return module;
}

#endif /* EXAMPLE_FILES_H */
