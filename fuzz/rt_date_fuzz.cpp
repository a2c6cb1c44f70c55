// rt_date_fuzz.cpp - the date format models: any format text either compiles
// or is refused through the error callback; a compiled model renders a date
// within the buffer, and reading that text back renders the same text again.
#include "fuzz_support.h"

#include "rt.h"

#include <strings.h>

namespace {

struct DateError {
    int32_t code;
};

void throwing(rt_date_ctx *d) {
    throw DateError{d->last_error};
}

rt_date date_from(const uint8_t *b) {
    rt_date d{};
    d.year = static_cast<int16_t>(1 + (b[0] | b[1] << 8) % 9999);
    d.month = static_cast<int8_t>(1 + b[2] % 12);
    d.day = static_cast<int8_t>(1 + b[3] % 28);
    d.hour = static_cast<int8_t>(b[4] % 24);
    d.minute = static_cast<int8_t>(b[5] % 60);
    d.second = static_cast<int8_t>(b[6] % 60);
    return d;
}

// True when the model names each field at most once (the hour once, in
// either clock): only then does its text say one thing per field.
bool fields_once(const std::string &fmt) {
    static const char *const fields[] = {"YYYY", "HH24", "HH", "MM", "MI", "DD", "SS"};
    int seen[7] = {};
    bool quoted = false;
    for (size_t i = 0; i < fmt.size();) {
        if (fmt[i] == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        size_t k = 0;
        for (; !quoted && k < 7; ++k) {
            size_t n = std::strlen(fields[k]);
            if (fmt.size() - i >= n && strncasecmp(fmt.c_str() + i, fields[k], n) == 0) break;
        }
        if (quoted || k == 7) {
            ++i;
            continue;
        }
        ++seen[k == 2 ? 1 : k];
        i += std::strlen(fields[k]);
    }
    for (int n : seen)
        if (n > 1) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    rt_date_ctx d{};
    FUZZ_CHECK(rt_date_begin(&d, nullptr, throwing, nullptr) == 0);
    rt_date date = date_from(data);
    bool ts = data[7] & 1;
    size_t out_size = data[7] >> 1;
    std::string fmt(reinterpret_cast<const char *>(data + 8), size - 8);

    CanaryBuffer model(RT_DATE_FMT_SIZE);
    try {
        int rc =
            ts ? rt_date_fmt_compile_ts(&d, fmt.data(), fmt.size(), model.data(), model.capacity())
               : rt_date_fmt_compile(&d, fmt.data(), fmt.size(), model.data(), model.capacity());
        FUZZ_CHECK(model.intact());
        if (rc != 0) {
            rt_date_end(&d);
            return 0;
        }
    } catch (const DateError &) {
        FUZZ_CHECK(model.intact());
        rt_date_end(&d);
        return 0;
    }

    std::string first;
    try {
        CanaryBuffer text(out_size);
        int n = rt_date_to_text(&d, &date, model.data(), text.data(), text.capacity());
        FUZZ_CHECK(text.intact());
        FUZZ_CHECK(n >= 0 && static_cast<size_t>(n) <= out_size);
        first.assign(text.data(), static_cast<size_t>(n));
    } catch (const DateError &) {
        rt_date_end(&d);
        return 0;
    }

    // Text to date and back to text is stable; fields the model lacks come
    // from the reference date.
    if (!fields_once(fmt)) {
        rt_date_end(&d);
        return 0;
    }
    try {
        rt_date back{};
        if (rt_text_to_date(&d, &back, &date, first.data(), first.size(), model.data()) == 0) {
            CanaryBuffer again(first.size() + 1);
            int n = rt_date_to_text(&d, &back, model.data(), again.data(), again.capacity());
            FUZZ_CHECK(again.intact());
            FUZZ_CHECK(std::string(again.data(), static_cast<size_t>(n)) == first);
        }
    } catch (const DateError &e) {
        // A model that renders a date must read its own text back.
        std::fprintf(stderr, "text \"%s\" of its own model refused (%d)\n", first.c_str(), e.code);
        FUZZ_CHECK(false);
    }
    rt_date_end(&d);
    return 0;
}
