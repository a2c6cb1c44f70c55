// vdxdemo.cpp - runs vdxmon against the demo home that the build lays out:
// ZORVAN_HOME, ZORVAN_SID and the service database are filled in wherever the
// caller has not set them, then vdxmon replaces this process.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

void set_default(const char *name, const std::string &value) {
    const char *current = std::getenv(name);
    if (!current || !*current) setenv(name, value.c_str(), 1);
}

} // namespace

int main(int argc, char **argv) {
    (void)argc;
    const std::string home = VDX_DEMO_HOME;
    set_default("ZORVAN_HOME", home);
    set_default("ZORVAN_SID", "DEMO");
    set_default("SCM_DATABASE_DIR", home + "/scm");
    execv(VDX_VDXMON_PATH, argv);
    fprintf(stderr, "vdxdemo: cannot run %s: %s\n", VDX_VDXMON_PATH, std::strerror(errno));
    return 1;
}
