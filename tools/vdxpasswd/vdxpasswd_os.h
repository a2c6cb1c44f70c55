// vdxpasswd_os.h - what the password tool needs of its system: its standard
// streams, the terminal's echo while a password is typed, and files read
// whole.
#ifndef VDXPASSWD_OS_H
#define VDXPASSWD_OS_H

#include <cstddef>

namespace vdxpasswd {

// The program's arguments: on Linux argv as the shell passed it, bytes of the
// terminal's set; on Windows the command line's characters, in UTF-8. Null
// when the command line is not valid text.
char **os_arguments(int argc, char **argv, int *count);
// Whether os_arguments gives characters in UTF-8 rather than bytes.
bool os_arguments_are_utf8();

// Sets the standard streams up before anything is read or written: a value
// goes out and input comes in byte for byte.
void os_prepare_streams();

// Whether standard input is a terminal (on Windows a console) that the
// password is typed at.
bool os_input_is_terminal();

// From here on, an ending signal (on Windows Ctrl+C, Ctrl+Break, closing the
// console) gives the echo back before the program ends, if it is off.
void os_guard_terminal();

// Turns the terminal's echo off, dropping input typed ahead; false with the
// reason ("cannot ...") in *failure, the echo left as it was.
bool os_echo_off(const char **failure);
// Gives the echo back, dropping input not yet read.
void os_echo_on();

// Whether a line of input that is no terminal ends with CR LF, the line end
// of text files and of the shell's pipes on this system.
bool os_lines_end_with_cr_lf();

// One byte of standard input into *out: 1, 0 at its end, -1 after an error.
// At a terminal, a line ends with a single "\n" on every system.
int os_read_input_byte(char *out);

// A file for reading: a descriptor, or -1 with errno set.
int os_open_file(const char *path);
// At most n bytes of it: the count, 0 at its end, -1 after an error.
long os_read_file(int fd, char *buf, size_t n);
void os_close_file(int fd);

} // namespace vdxpasswd

#endif
