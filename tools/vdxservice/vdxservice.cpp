// vdxservice.cpp - the Guardian service stand-in's rules that do not depend
// on how the system runs services.
#include "vdxservice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vdxservice {

namespace {
// vdxmon's longest instance name: the service name then fills 256 bytes.
constexpr size_t kMaxInstance = 232;
} // namespace

// Accepts only a name that is non-null, non-empty, without '/' or '\\', without any "..", and at
// most 232 bytes long.
bool valid_instance(const char *name) {
    return name != nullptr && name[0] != '\0' && std::strpbrk(name, "/\\") == nullptr &&
           std::strstr(name, "..") == nullptr && std::strlen(name) <= kMaxInstance;
}

long sleep_seconds(const std::vector<std::string> &args) {
    if (args.size() < 4) return kDefaultSleep;
    const char *s = args[3].c_str();
    char *end = nullptr;
    errno = 0;
    // The whole string must be decimal digits: "30s" leaves end on 's', and an overflowing value
    // sets errno, so both fall back to the default of 10.
    long v = std::strtol(s, &end, 10);
    // Values outside 1 to 86400 seconds, one day, also give the default.
    if (end == s || *end != '\0' || errno != 0 || v <= 0 || v > 86400) return kDefaultSleep;
    return v;
}

std::string args_listing(const std::vector<std::string> &args) {
    std::string listing;
    // Each argument gets its own trailing newline; no arguments give an empty text.
    for (const std::string &a : args)
        listing += a + "\n";
    return listing;
}

std::string log_dir(const std::string &home, char separator) {
    return home + separator + "ldap" + separator + "log";
}

std::string args_file(const std::string &log_dir, char separator, const std::string &instance) {
    return log_dir + separator + "vdxservice_" + instance + ".args";
}

std::string log_file(const std::string &log_dir, char separator, const std::string &instance) {
    return log_dir + separator + "vdxservice_" + instance + ".log";
}

// Cuts the last two path parts: "/opt/x/bin/vdxservice.exe" gives "/opt/x", and
// "/bin/vdxservice.exe" leaves nothing, so the first separator, "/", stands for the root. A path
// with fewer than two separators gives an empty string.
std::string home_from_image(std::string image, const char *separators) {
    for (int up = 0; up < 2; ++up) {
        size_t cut = image.find_last_of(separators);
        if (cut == std::string::npos) return {};
        image.erase(cut);
    }
    return image.empty() ? std::string(1, separators[0]) : image;
}

std::string stamp(const std::tm &local) {
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

std::string started_line(const std::string &stamp, const std::string &instance, long interval) {
    return stamp + " vdxservice " + instance + " started, interval " + std::to_string(interval) +
           "s\n";
}

std::string heartbeat_line(const std::string &stamp, const std::string &instance) {
    return stamp + " vdxservice " + instance + " heartbeat\n";
}

std::string stopped_line(const std::string &stamp, const std::string &instance) {
    return stamp + " vdxservice " + instance + " stopped\n";
}

} // namespace vdxservice
