// scm_record.cpp - service names and the text form of a service record.
#include "scm_internal.h"

#include "crypto.h"

#include <sys/random.h>

#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace scm {

namespace {

// parse_record compares the first line of a text with this exactly and refuses the text when it
// differs.
constexpr std::string_view kMagic = "vdx-scm-record 1";
// The longest folded name that record_file_name keeps readable. A name of 201 up to kMaxNameLength
// (256) characters takes the hashed form instead: "~", 64 hex digits and ".svc", 69 characters in
// all.
constexpr size_t kMaxPlainFileName = 200;

// Lowers ASCII letters only; every other byte, UTF-8 bytes included, passes unchanged, so
// fold_case never changes a length and same_name compares byte by byte.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

const char kHex[] = "0123456789abcdef";

// Values are one line each: '%', control bytes and DEL become %xx.
std::string escape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (unsigned char c : v) {
        if (c == '%' || c < 0x20 || c == 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' must be followed by two hex digits of either case: "%4" at the end of the value, or "%zz",
// refuses the whole value.
bool unescape(std::string_view v, std::string *out) {
    out->clear();
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '%') {
            *out += v[i];
            continue;
        }
        if (i + 2 >= v.size()) return false;
        int hi = hex_value(v[i + 1]), lo = hex_value(v[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// from_chars must consume the whole value, so "", "12x", "+5" and numbers out of T's range are
// refused, as is a leading '-' for unsigned T.
template <typename T> bool parse_number(std::string_view v, T *out) {
    if (v.empty()) return false;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), *out);
    return ec == std::errc() && p == v.data() + v.size();
}

// Stopped falls through to the final return; parse_state reads exactly these four words back.
const char *state_text(RunState s) {
    switch (s) {
    case RunState::start_pending:
        return "start_pending";
    case RunState::running:
        return "running";
    case RunState::stop_pending:
        return "stop_pending";
    case RunState::stopped:
        break;
    }
    return "stopped";
}

bool parse_state(std::string_view v, RunState *s) {
    if (v == "stopped")
        *s = RunState::stopped;
    else if (v == "start_pending")
        *s = RunState::start_pending;
    else if (v == "running")
        *s = RunState::running;
    else if (v == "stop_pending")
        *s = RunState::stop_pending;
    else
        return false;
    return true;
}

} // namespace

// strnlen looks at most 257 bytes, so a name of 256 characters passes and one of 257 fails. Any
// character but '/' and '\' is allowed.
bool valid_service_name(const char *name) noexcept {
    if (name == nullptr || name[0] == '\0') return false;
    size_t n = strnlen(name, kMaxNameLength + 1);
    if (n > kMaxNameLength) return false;
    return strpbrk(name, "/\\") == nullptr;
}

std::string fold_case(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = lower(c);
    return out;
}

bool same_name(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string record_file_name(std::string_view name) {
    std::string folded = fold_case(name);
    // A leading '.' or '~' is never kept plain, so a plain file is never hidden and never looks
    // like the hashed form. For example, "MySvc" gives "mysvc.svc", while "My Svc" holds a blank
    // and is hashed.
    bool plain = folded.size() <= kMaxPlainFileName && folded[0] != '.' && folded[0] != '~';
    for (char c : folded)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.'))
            plain = false;
    if (plain) return folded + ".svc";
    // The hash is of the folded name, so names that differ only in case map to the same file.
    uint8_t digest[CRYPTO_SHA256_SIZE];
    crypto_sha256(folded.data(), folded.size(), digest);
    std::string out = "~";
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out + ".svc";
}

// Yields 16 lower-case hex digits of one 64-bit value, most significant digit first, as shift
// steps from 60 down to 0.
std::string new_record_id() {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        // Entropy pool not ready: pid and clock still make a creation unique
        // enough to tell an old handle from a new service of the same name.
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // Shifts bind tighter than '^': the pid goes to bits 40 and up, the seconds to bit 20 and
        // up, and the nanoseconds stay low, all XORed together.
        r = (static_cast<uint64_t>(getpid()) << 40) ^ static_cast<uint64_t>(ts.tv_sec) << 20 ^
            static_cast<uint64_t>(ts.tv_nsec);
    }
    std::string out;
    for (int shift = 60; shift >= 0; shift -= 4)
        out += kHex[(r >> shift) & 15];
    return out;
}

// The text is the magic line, one key=value line per field in a fixed order, then "end". String
// values are escaped, so none can hold a newline.
std::string format_record(const Record &rec) {
    std::string t;
    t += kMagic;
    t += '\n';
    auto line = [&t](const char *key, const std::string &value) {
        t += key;
        t += '=';
        t += value;
        t += '\n';
    };
    line("id", escape(rec.id));
    line("name", escape(rec.name));
    line("display_name", escape(rec.display_name));
    line("type", std::to_string(rec.type));
    line("start_type", std::to_string(rec.start_type));
    line("error_control", std::to_string(rec.error_control));
    line("binary_path", escape(rec.binary_path));
    line("account", escape(rec.account));
    line("state", state_text(rec.state));
    line("pid", std::to_string(rec.process.pid));
    line("start_ticks", std::to_string(rec.process.start_ticks));
    line("boot_id", escape(rec.process.boot_id));
    // Token and uid are written only together and only with a token, so a record without one reads
    // back with uid -1, like the records from before tokens.
    if (!rec.process.token.empty()) {
        line("token", escape(rec.process.token));
        line("uid", std::to_string(rec.process.uid));
    }
    line("exit_code", std::to_string(rec.exit_code));
    line("marked_for_delete", rec.marked_for_delete ? "1" : "0");
    t += "end\n";
    return t;
}

// Keys may come in any order but each only once. An unknown or repeated key, a line without '=', a
// bad value, a missing newline or anything after "end" refuses the whole text. *out is assigned
// only after every check has passed.
bool parse_record(std::string_view text, Record *out) {
    // The last two came later and may be missing.
    static constexpr size_t kRequired = 14;
    // The first kRequired keys must all appear, so token and uid have to stay last in this list.
    static constexpr std::array<std::string_view, 16> keys = {"id",           "name",
                                                              "display_name", "type",
                                                              "start_type",   "error_control",
                                                              "binary_path",  "account",
                                                              "state",        "pid",
                                                              "start_ticks",  "boot_id",
                                                              "exit_code",    "marked_for_delete",
                                                              "token",        "uid"};
    std::array<bool, keys.size()> seen{};
    Record rec;
    size_t pos = 0;
    auto next_line = [&](std::string_view *line) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            return false; // every line, the last included, ends in a newline
        *line = text.substr(pos, nl - pos);
        pos = nl + 1;
        return true;
    };
    std::string_view line;
    if (!next_line(&line) || line != kMagic) return false;
    for (;;) {
        if (!next_line(&line)) return false;
        if (line == "end") break;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return false;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        size_t k = 0;
        while (k < keys.size() && keys[k] != key)
            ++k;
        if (k == keys.size() || seen[k]) return false;
        seen[k] = true;
        bool ok = true;
        switch (k) {
        case 0:
            // An empty id is refused even though the line is well formed.
            ok = unescape(value, &rec.id) && !rec.id.empty();
            break;
        case 1:
            // The length check refuses a name whose value held %00, which valid_service_name,
            // reading up to the first NUL, would see cut short.
            ok = unescape(value, &rec.name) && valid_service_name(rec.name.c_str()) &&
                 rec.name.size() == strlen(rec.name.c_str());
            break;
        case 2:
            ok = unescape(value, &rec.display_name);
            break;
        case 3:
            ok = parse_number(value, &rec.type);
            break;
        case 4:
            ok = parse_number(value, &rec.start_type);
            break;
        case 5:
            ok = parse_number(value, &rec.error_control);
            break;
        case 6:
            ok = unescape(value, &rec.binary_path);
            break;
        case 7:
            ok = unescape(value, &rec.account);
            break;
        case 8:
            ok = parse_state(value, &rec.state);
            break;
        case 9:
            // A negative pid is refused; 0 stands for no process, which process_alive treats as
            // not alive.
            ok = parse_number(value, &rec.process.pid) && rec.process.pid >= 0;
            break;
        case 10:
            ok = parse_number(value, &rec.process.start_ticks);
            break;
        case 11:
            ok = unescape(value, &rec.process.boot_id);
            break;
        case 12:
            ok = parse_number(value, &rec.exit_code);
            break;
        case 13:
            // Only "0" or "1" is accepted; "01" or "true" refuses the record.
            ok = value == "0" || value == "1";
            rec.marked_for_delete = value == "1";
            break;
        case 14:
            ok = unescape(value, &rec.process.token);
            break;
        case 15:
            ok = parse_number(value, &rec.process.uid);
            break;
        }
        if (!ok) return false;
    }
    // The "end" line must be the last thing in the text: any byte after it refuses the record.
    if (pos != text.size()) return false;
    for (size_t k = 0; k < kRequired; ++k)
        if (!seen[k]) return false;
    *out = std::move(rec);
    return true;
}

} // namespace scm
