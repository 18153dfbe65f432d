// output_file.h — what -o needs from the file system, per platform
// (output_file_posix.cpp, output_file_win32.cpp): whether two paths name
// the same file (device and inode, or volume and file index, so that links
// and other spellings of a path count), a temporary file beside the output,
// and the rename that puts it in place.
#pragma once
#include <cstdio>
#include <string>

// True when `path` names a device or a pipe (/dev/null, a named pipe, NUL
// on Windows): written in place, never replaced by a rename.
bool is_device_or_pipe(const std::string& path);
// True when both paths exist and are the same file.
bool same_file(const std::string& a, const std::string& b);
// True when standard output is the file at `path`.
bool stdout_is_file(const std::string& path);
// Creates a new, empty file in the folder of `final_path` under a name no
// other file has, opened for binary writing; its path goes to `temp_path`.
// The file gets the permissions a newly created `final_path` would get.
// Null (errno set) when it cannot be created. Until release_temporary, a
// signal that ends the program removes it first.
FILE* create_temporary(const std::string& final_path, std::string& temp_path);
// Renames `temp_path` to `final_path`, replacing a file there. False (errno
// set) on failure.
bool replace_with_temporary(const std::string& temp_path, const std::string& final_path);
// Removes the temporary file (when `remove`) and forgets it.
void release_temporary(const std::string& temp_path, bool remove);
