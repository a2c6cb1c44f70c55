// vdx_test_os.h - what the portable test helpers ask of the system's part
// (vdx_test_posix.cpp, vdx_test_win.cpp).
#ifndef VDX_TEST_VDX_TEST_OS_H
#define VDX_TEST_VDX_TEST_OS_H

#include <sys/types.h>

#include <optional>
#include <string>

namespace vdx_test {

// The system's temporary folder, for when TMPDIR names none.
std::string os_temp_folder();
// Makes a new folder named stem plus a unique ending and gives its path;
// empty, with the reason in error, when it cannot.
std::string os_make_unique_folder(const std::string &stem, std::string *error);
// The process's environment as child processes get it; an empty value is a
// value.
std::optional<std::string> os_getenv(const char *name);
void os_setenv(const char *name, const char *value); // null: unset
bool os_set_mode(const std::string &path, mode_t mode);

} // namespace vdx_test

#endif
