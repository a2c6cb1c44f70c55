// skvdud.cpp - the system's time texts, from the runtime library's calendar
// functions. The reentrant conversions keep each thread's results its own.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kvdud.h"

namespace {

void write_time(char *buffer, int32_t capacity, const char *pattern, bool universal) {
    if (!buffer || capacity <= 0) return;
    const time_t now = time(nullptr);
    struct tm parts {};
    if (!(universal ? gmtime_r(&now, &parts) : localtime_r(&now, &parts))) {
        buffer[0] = '\0';
        return;
    }
    if (strftime(buffer, static_cast<size_t>(capacity), pattern, &parts) == 0) buffer[0] = '\0';
}

// atoi of the characters [from, from + width) of text, of which the first
// length exist; a field cut short by the terminator reads as far as it goes.
int field(const char *text, size_t length, size_t from, size_t width) {
    char digits[8] = {};
    for (size_t i = 0; i < width && from + i < length; ++i)
        digits[i] = text[from + i];
    return std::atoi(digits);
}

} // namespace

extern "C" {

void skvdudgsGMTString(char *buffer, int32_t capacity) {
    write_time(buffer, capacity, "%Y%m%d%H%M%SZ", true);
}

void skvdudvdxLocalTimeString(char *buffer, int32_t capacity) {
    write_time(buffer, capacity, "%Y/%m/%d:%H:%M:%S", false);
}

time_t skvdusgGetCurrTime(void) {
    return time(nullptr);
}

time_t skvdusgGetTimeFromStr(const char *text) {
    if (!text) return 0;
    size_t n = 0;
    while (n < 14 && text[n] != '\0')
        ++n;
    struct tm parts {};
    parts.tm_year = field(text, n, 0, 4) - 1900;
    parts.tm_mon = field(text, n, 4, 2) - 1;
    parts.tm_mday = field(text, n, 6, 2);
    parts.tm_hour = field(text, n, 8, 2);
    parts.tm_min = field(text, n, 10, 2);
    parts.tm_sec = field(text, n, 12, 2);
    parts.tm_isdst = -1;
    const time_t t = mktime(&parts);
    return t < 0 ? 0 : t;
}

int skvdusgGetStrFromTime(const time_t *t, char *buffer) {
    if (!t || !buffer) return 0;
    struct tm parts {};
    if (!localtime_r(t, &parts)) {
        buffer[0] = '\0';
        return 0;
    }
    return static_cast<int>(strftime(buffer, 32, "%Y%m%d%H%M%S", &parts));
}

} // extern "C"
