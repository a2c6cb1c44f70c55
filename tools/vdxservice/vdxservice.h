// vdxservice.h - what the Guardian's service stand-in does the same way on
// every system: which instance names it takes, how it reads its interval,
// and the argument file it leaves for whoever started it.
#ifndef VDXSERVICE_H
#define VDXSERVICE_H

#include <ctime>
#include <string>
#include <vector>

namespace vdxservice {

constexpr long kDefaultSleep = 10;

// A plain file name part: not empty, no folder separator, no "..", and no
// longer than vdxmon's longest instance name.
bool valid_instance(const char *name);

// The heartbeat interval in seconds: the third start argument after the
// service name, or the default when it is missing or not a sane number.
long sleep_seconds(const std::vector<std::string> &args);

// The argument file's text: each service argument on a line of its own.
std::string args_listing(const std::vector<std::string> &args);

// <home>/ldap/log with the system's separator.
std::string log_dir(const std::string &home, char separator);
// The argument file and the log in that folder, for an instance.
std::string args_file(const std::string &log_dir, char separator, const std::string &instance);
std::string log_file(const std::string &log_dir, char separator, const std::string &instance);

// The home folder from this image's path: two folders above it
// (<home>/bin/vdxservice.exe); empty when the path is too short.
std::string home_from_image(std::string image, const char *separators);

// A log line's time stamp from the local time.
std::string stamp(const std::tm &local);

// Lines of the log.
std::string started_line(const std::string &stamp, const std::string &instance, long interval);
std::string heartbeat_line(const std::string &stamp, const std::string &instance);
std::string stopped_line(const std::string &stamp, const std::string &instance);

} // namespace vdxservice

#endif
