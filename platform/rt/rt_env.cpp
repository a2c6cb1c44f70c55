// rt_env.cpp - environment variables, read and written by counted names.
#include "rt.h"
#include "rt_os.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Reading and writing the environment are not safe against each other;
// every access made through this layer takes this lock.
std::mutex env_lock;

void set_err(rt_env_err *err, int32_t code, size_t length) {
    if (err == nullptr) return;
    err->code = code;
    err->length = static_cast<int32_t>(length);
    err->reserved = 0;
}

bool usable_name(const char *name, size_t len) {
    return name != nullptr && len != 0 && std::memchr(name, '=', len) == nullptr &&
           std::memchr(name, '\0', len) == nullptr;
}

} // namespace

// flag 1 marks a path value; paths need no different treatment here.
extern "C" size_t rt_env_get(rt_env_err *err, const char *name, size_t name_len, char *buf,
                             size_t limit, int /*flag*/) {
    if (buf != nullptr && limit > 0) buf[0] = '\0';
    if (!usable_name(name, name_len)) {
        set_err(err, RT_ENV_UNSET, 0);
        return 0;
    }
    try {
        std::string key(name, name_len);
        std::string value;
        {
            std::lock_guard<std::mutex> g(env_lock);
            if (!rt_os_getenv(key.c_str(), &value)) {
                set_err(err, RT_ENV_UNSET, 0);
                return 0;
            }
        }
        size_t len = value.size();
        if (buf == nullptr || len >= limit) {
            set_err(err, RT_ENV_TOOLONG, len);
            return 0;
        }
        std::memcpy(buf, value.c_str(), len + 1);
        set_err(err, RT_ENV_OK, len);
        return len;
    } catch (...) {
        set_err(err, RT_ENV_UNSET, 0);
        return 0;
    }
}

extern "C" int rt_env_set(const char *name, size_t name_len, const char *value, size_t value_len) {
    if (!usable_name(name, name_len) || (value == nullptr && value_len != 0)) return 0;
    // A zero byte inside the value would cut it short.
    if (value_len != 0 && std::memchr(value, '\0', value_len) != nullptr) return 0;
    try {
        std::string key(name, name_len);
        std::string text(value != nullptr ? value : "", value_len);
        std::lock_guard<std::mutex> g(env_lock);
        return rt_os_setenv(key.c_str(), text.c_str()) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
