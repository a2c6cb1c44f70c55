// rt_param_fuzz.cpp - the parameter manager on arbitrary argument vectors
// (the input split at zero bytes): its status agrees with a small reference
// reading of the syntax, and the values it hands back are the ones typed,
// never written past the caller's buffer.
#include "fuzz_support.h"

#include "rt.h"

#include <map>
#include <optional>

namespace {

// Puts the kind in the upper 16 bits and ones in the lower 16, so `kind >> 16` recovers it: kind 1
// gives 0x1FFFF.
constexpr uint32_t kind_word(uint32_t kind) {
    return kind << 16 | 0xFFFFu;
}

// The checks below expect this default back, as "10" or 10, whenever sleep is not given or the
// parse failed.
const int32_t default_sleep = 10;
// The empty last row ends the table, and `row_of` stops at its null name; connect has no default,
// so reading it without a typed value must fail.
const rt_param_def defs[] = {
    {"connect", {}, nullptr, {}, "descriptor", kind_word(RT_PARAM_TEXT)},
    {"sleep", {}, &default_sleep, {}, "interval", kind_word(RT_PARAM_INT)},
    {"home", {}, "/default/home", {}, "home", kind_word(RT_PARAM_TEXT)},
    {"start", {}, nullptr, {}, "start", kind_word(RT_PARAM_SWITCH)},
    {"stop", {}, nullptr, {}, "stop", kind_word(RT_PARAM_SWITCH)},
    {},
};

// Counts calls to `count_version`, reset before each parse, and compared with the number of
// "-version" words only when the parse succeeded.
int version_calls = 0;
int count_version(const void *) {
    return ++version_calls;
}
const rt_param_behaviour beh = {0, 0, count_version, nullptr, 0, 0x92};

const rt_param_def *row_of(const std::string &name) {
    for (const rt_param_def *d = defs; d->name; ++d)
        if (name == d->name) return d;
    return nullptr;
}

// Accepts an optional minus and at least one digit, with leading zeros allowed ("007" gives 7); ""
// and "-" are refused.
std::optional<int32_t> reference_int(const std::string &v) {
    size_t i = v.size() && v[0] == '-' ? 1 : 0;
    if (i == v.size()) return std::nullopt;
    long long n = 0;
    for (; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') return std::nullopt;
        n = n * 10 + (v[i] - '0');
        // Stopping once the magnitude passes 2147483648 keeps `n` from overflowing, yet still lets
        // "-2147483648" through to the range check below, while "2147483648" fails there.
        if (n > 2147483648LL) return std::nullopt;
    }
    // `v` cannot be empty here, since the empty string returned above.
    if (v[0] == '-') n = -n;
    if (n > INT32_MAX || n < INT32_MIN) return std::nullopt;
    return static_cast<int32_t>(n);
}

struct Expected {
    int status = 0;
    int versions = 0;
    std::map<std::string, std::string> values; // switches map to ""
};

// Reads arguments in order and stops at the first error, so the order of checks picks the status:
// "sleep=1" then "sleep=x" gives ETWICE, not EINT, and "start=1" gives ESWITCH.
Expected reference_parse(const std::vector<std::string> &args) {
    Expected e;
    for (const std::string &a : args) {
        if (!a.empty() && a[0] == '-') {
            std::string name = a.substr(1);
            const rt_param_def *d = row_of(name);
            if (!d) {
                if (name == "version") {
                    ++e.versions;
                    continue;
                }
                e.status = RT_PARAM_EUNKNOWN;
            } else if (d->kind >> 16 != RT_PARAM_SWITCH) {
                e.status = RT_PARAM_EVALUE;
            } else if (e.values.count(name)) {
                e.status = RT_PARAM_ETWICE;
            } else {
                e.values[name] = "";
            }
        } else {
            size_t eq = a.find('=');
            std::string name = a.substr(0, eq);
            // A word without '=' is never looked up, so "connect" alone gives EWORD rather than
            // EUNKNOWN.
            const rt_param_def *d = eq == std::string::npos ? nullptr : row_of(name);
            if (eq == std::string::npos)
                e.status = RT_PARAM_EWORD;
            else if (!d)
                e.status = RT_PARAM_EUNKNOWN;
            else if (d->kind >> 16 == RT_PARAM_SWITCH)
                e.status = RT_PARAM_ESWITCH;
            else if (e.values.count(name))
                e.status = RT_PARAM_ETWICE;
            else if (d->kind >> 16 == RT_PARAM_INT && !reference_int(a.substr(eq + 1)))
                e.status = RT_PARAM_EINT;
            else
                e.values[name] = a.substr(eq + 1);
        }
        // A failed parse keeps no values, so the getter checks then expect only defaults.
        if (e.status != 0) {
            e.values.clear();
            return e;
        }
    }
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args = fuzz::split_zero(data, size);
    // An empty input gives no arguments at all.
    if (size == 0) args.clear();
    // The pointers lead into `args`, which must outlive the parse; no program name is prepended.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());

    rt_param *p = rt_param_open(nullptr);
    FUZZ_CHECK(p != nullptr);
    version_calls = 0;
    int rc = rt_param_parse(p, &beh, defs, argv.data(), static_cast<int>(argv.size()));
    Expected e = reference_parse(args);
    FUZZ_CHECK(rc == e.status);
    if (rc == 0) FUZZ_CHECK(version_calls == e.versions);

    for (const char *name : {"connect", "home", "sleep"}) {
        auto given = e.values.find(name);
        std::string expected = given != e.values.end()        ? given->second
                               : std::string(name) == "home"  ? "/default/home"
                               : std::string(name) == "sleep" ? "10"
                                                              : "";
        bool has_value = given != e.values.end() || std::string(name) != "connect";
        // A given sleep is expected back in its normalised form, "007" as "7", so `fits` is sized
        // by that.
        if (std::string(name) == "sleep" && given != e.values.end())
            expected = std::to_string(*reference_int(given->second));
        // Exactly big enough, then one byte short.
        CanaryBuffer fits(expected.size() + 1);
        int got = rt_param_get_string(p, name, fits.data(), fits.capacity());
        FUZZ_CHECK(fits.intact());
        // The buffer must stay intact even when there is nothing to copy.
        if (!has_value) {
            FUZZ_CHECK(got != 0);
            continue;
        }
        // An integer comes back as typed when given ("007" stays "007").
        if (std::string(name) == "sleep" && given != e.values.end()) {
            CanaryBuffer typed(given->second.size() + 1);
            FUZZ_CHECK(rt_param_get_string(p, name, typed.data(), typed.capacity()) == 0);
            FUZZ_CHECK(typed.intact() && given->second == typed.data());
        } else {
            FUZZ_CHECK(got == 0 && expected == fits.data());
        }
        CanaryBuffer short_buf(expected.size());
        // Sleep is skipped because, when given, it comes back in its typed form, whose length can
        // differ from `expected`.
        if (std::string(name) != "sleep") {
            FUZZ_CHECK(rt_param_get_string(p, name, short_buf.data(), short_buf.capacity()) != 0);
            FUZZ_CHECK(short_buf.intact());
        }
    }
    int32_t sleep = 0;
    // Sleep always has a value, from the table's default if not from the input.
    FUZZ_CHECK(rt_param_get_int(p, "sleep", &sleep) == 0);
    auto s = e.values.find("sleep");
    FUZZ_CHECK(sleep == (s != e.values.end() ? *reference_int(s->second) : 10));
    // `count` is 0 or 1, so each switch must read as exactly 1 when given and 0 otherwise.
    FUZZ_CHECK(rt_param_get_switch(p, "start") == static_cast<int>(e.values.count("start")));
    FUZZ_CHECK(rt_param_get_switch(p, "stop") == static_cast<int>(e.values.count("stop")));
    rt_param_close(p);
    return 0;
}
