// vdxpasswd.cpp - the administrators' password tool: prints the stored
// verifier of a password, or checks a password against a stored verifier.
//
//   vdxpasswd [-h {TAG}] [-s SALT] [-u USER] [-r REALM] [-T FILE]
//   vdxpasswd --verify STORED [-s SALT] [-u USER] [-r REALM] [-T FILE]
//   vdxpasswd --verify-file FILE [-s SALT] [-u USER] [-r REALM] [-T FILE]
//
// The password comes from the terminal without echo (twice when a value is
// made), from standard input when that is not a terminal (one line), or from
// the whole content of FILE, in the input character set of NLS_LANG. It is
// never an argument, never printed, and wiped after use. Exit status: 0 done
// or matched, 1 no match, 2 an error.
#include "crypto.h"
#include "jrv.h"
#include "kvdu.h"
#include "kvdum.h"
#include "kvduu.h"
#include "nls.h"
#include "vdxpasswd_os.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace vdxpasswd;

constexpr int exit_ok = 0;
constexpr int exit_mismatch = 1;
constexpr int exit_error = 2;

// Bytes of input as read, before conversion.
constexpr size_t max_password = 1024;
// Room for the converted text: no supported set takes more than three bytes
// of UTF-8 (the working set) for one byte of input.
constexpr size_t max_converted = 4 * max_password;
// A stored value: the longest verifier text is far shorter.
constexpr size_t max_stored = 1024;

const char usage_text[] =
    "usage: vdxpasswd [-h {TAG}] [-s SALT] [-u USER] [-r REALM] [-T FILE]\n"
    "       vdxpasswd --verify STORED [-s SALT] [-u USER] [-r REALM] [-T FILE]\n"
    "       vdxpasswd --verify-file FILE [-s SALT] [-u USER] [-r REALM] [-T FILE]\n"
    "TAG: SSHA (default), SMD5, SMD4, SHA, MD5, MD4, CRYPT, SASL/MD5, X- ZRVNWEBDAV,\n"
    "     X- ZRVNNTV, X- ZRVNLMV, X- ZRVNDBPWD (version 1.0; {X- ZRVNDBPWD}1.E or 1.C\n"
    "     for the others)\n"
    "A database value whose raw bytes hold a zero byte cannot be an argument:\n"
    "give it with --verify-file (the file's content without one final line feed).\n";

void complain(const char *what) {
    std::fprintf(stderr, "vdxpasswd: %s\n", what);
}

// A password in a fixed buffer that is wiped whatever way the program ends
// the scope.
struct Secret {
    char text[max_converted + 1] = {};
    size_t length = 0;
    Secret() = default;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { crypto_wipe(text, sizeof text); }
};

// How the input character set writes a line feed and a carriage return,
// and so how wide its code units are: one byte in the byte sets, two bytes in
// UTF-16 of either order.
struct InputSet {
    char line_feed[4] = {'\n'};
    char carriage_return[4] = {'\r'};
    size_t unit = 1;
};

InputSet input_set_of(kvductx *ctx) {
    InputSet in;
    nls_ctx local = ctx->nls_ctx;
    const int set = ctx->nls_input_env->charset;
    long n = nls_convert(in.line_feed, set, sizeof in.line_feed, "\n", NLS_CS_AL32UTF8, 1, &local);
    long r = nls_convert(in.carriage_return, set, sizeof in.carriage_return, "\r", NLS_CS_AL32UTF8,
                         1, &local);
    if (local.error == 0 && n >= 1 && n <= static_cast<long>(sizeof in.line_feed) && r == n)
        in.unit = static_cast<size_t>(n);
    else
        in = InputSet{};
    return in;
}

// A zero character of the input set: a code unit of zero bytes.
bool holds_zero_character(const char *text, size_t length, size_t unit) {
    for (size_t i = 0; i + unit <= length; i += unit) {
        bool zero = true;
        for (size_t k = 0; k < unit; k++)
            zero = zero && text[i + k] == '\0';
        if (zero) return true;
    }
    return false;
}

// Reads one line of standard input into s (without its line feed), a code unit of the
// input set at a time. Returns false with a message for a line over
// max_password bytes (reading stops there), a zero character, nothing at all
// before the end of the input, or a read error.
bool read_line(const InputSet &set, Secret &s) {
    s.length = 0;
    bool any = false;
    for (;;) {
        char unit[sizeof set.line_feed];
        size_t got = 0;
        while (got < set.unit) {
            int n = os_read_input_byte(unit + got);
            if (n < 0) {
                complain("cannot read the password");
                return false;
            }
            if (n == 0) break;
            got++;
        }
        if (got == 0) break;
        any = true;
        if (got == set.unit && std::memcmp(unit, set.line_feed, set.unit) == 0) {
            // A pipe or file written on a system whose lines end with CR LF:
            // the CR belongs to the line end, not to the password.
            if (os_lines_end_with_cr_lf() && s.length >= set.unit &&
                std::memcmp(s.text + s.length - set.unit, set.carriage_return, set.unit) == 0)
                s.length -= set.unit;
            break;
        }
        if (s.length + got > max_password) {
            crypto_wipe(unit, sizeof unit);
            complain("password longer than 1024 bytes");
            return false;
        }
        std::memcpy(s.text + s.length, unit, got);
        s.length += got;
        crypto_wipe(unit, sizeof unit);
        if (got < set.unit) break; // the end, inside a code unit
    }
    if (!any) {
        complain("no password given");
        return false;
    }
    if (holds_zero_character(s.text, s.length, set.unit)) {
        complain("password holds a zero character");
        return false;
    }
    return true;
}

bool read_from_terminal(const char *prompt, const InputSet &set, Secret &s) {
    const char *failure = nullptr;
    if (!os_echo_off(&failure)) {
        complain(failure);
        return false;
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    bool ok = read_line(set, s);
    os_echo_on();
    std::fputs("\n", stderr);
    return ok;
}

// The whole content of path, at most limit bytes, into out; false with a
// message.
bool read_whole(const char *path, char *out, size_t limit, size_t *length, const char *what) {
    int fd = os_open_file(path);
    if (fd < 0) {
        std::fprintf(stderr, "vdxpasswd: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    *length = 0;
    bool ok = true;
    for (;;) {
        // One byte of room past the limit tells a longer file.
        long n = os_read_file(fd, out + *length, limit + 1 - *length);
        if (n < 0) {
            std::fprintf(stderr, "vdxpasswd: cannot read the %s file\n", what);
            ok = false;
            break;
        }
        if (n == 0) break;
        *length += static_cast<size_t>(n);
        if (*length > limit) {
            std::fprintf(stderr, "vdxpasswd: %s longer than %zu bytes\n", what, limit);
            ok = false;
            break;
        }
    }
    os_close_file(fd);
    return ok;
}

bool read_file(const char *path, const InputSet &set, Secret &s) {
    // The whole content, a final line feed included, as other tools read a
    // password file.
    if (!read_whole(path, s.text, max_password, &s.length, "password")) return false;
    if (holds_zero_character(s.text, s.length, set.unit)) {
        complain("password holds a zero character");
        return false;
    }
    return true;
}

// Whether text is valid in the working set. A conversion between equal sets
// is a plain copy that checks nothing, so the text is converted to another
// set: UTF-16LE, or AL32UTF8 when the working set is UTF-16LE itself.
bool valid_in_working_set(kvductx *ctx, const char *text, size_t length) {
    if (length == 0) return true;
    static const int utf16le = [] {
        alignas(nls_env) unsigned char area[NLS_ENV_SIZE];
        nls_ctx unused{};
        const nls_env *env = nls_env_from_name(".UTF-16LE", -1, area, 2, &unused);
        return env == nullptr ? -1 : static_cast<int>(env->charset);
    }();
    int from = ctx->nls_env->charset;
    int to = from == utf16le ? NLS_CS_AL32UTF8 : utf16le;
    if (to < 0) return false;
    std::string scratch(4 * length, '\0');
    nls_ctx local = ctx->nls_ctx;
    long n = nls_convert(scratch.data(), to, static_cast<long>(scratch.size()), text, from,
                         static_cast<long>(length), &local);
    crypto_wipe(scratch.data(), scratch.size());
    return local.error == 0 && n >= 0;
}

// Text of the input set converted to the working set, checked there; false
// with no message.
bool convert_to_working_set(kvductx *ctx, const char *text, size_t length, char *out,
                            size_t capacity, size_t *out_length) {
    char *converted = nullptr;
    int32_t n = 0;
    int status = kvduuciConvertInput(ctx, const_cast<char *>(text), static_cast<int32_t>(length),
                                     &converted, &n);
    bool ok = status == 0 && n >= 0 && static_cast<size_t>(n) <= capacity &&
              valid_in_working_set(ctx, converted, static_cast<size_t>(n));
    if (ok) {
        std::memcpy(out, converted, static_cast<size_t>(n));
        *out_length = static_cast<size_t>(n);
    }
    if (converted != nullptr) {
        crypto_wipe(converted, n > 0 ? static_cast<size_t>(n) : 0);
        kvdumfFree(ctx, converted);
    }
    return ok;
}

// The password in the working character set: what the terminal, standard
// input or the file hold is in the input character set of NLS_LANG. Text
// that is not valid there is refused for every tag alike.
bool to_working_set(kvductx *ctx, Secret &s) {
    char out[max_converted];
    size_t length = 0;
    bool ok = convert_to_working_set(ctx, s.text, s.length, out, sizeof out, &length);
    crypto_wipe(s.text, sizeof s.text);
    if (ok) {
        std::memcpy(s.text, out, length);
        s.length = length;
    } else {
        s.length = 0;
        complain("the password is not valid text in the input character set");
    }
    crypto_wipe(out, sizeof out);
    return ok;
}

struct Options {
    const char *tag = nullptr;
    const char *salt = nullptr;
    const char *user = nullptr;
    const char *realm = nullptr;
    const char *file = nullptr;
    const char *stored = nullptr;
    const char *stored_file = nullptr;
};

bool parse_options(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; i++) {
        std::string_view a = argv[i];
        const char **slot = nullptr;
        if (a == "-h")
            slot = &o->tag;
        else if (a == "-s")
            slot = &o->salt;
        else if (a == "-u")
            slot = &o->user;
        else if (a == "-r")
            slot = &o->realm;
        else if (a == "-T")
            slot = &o->file;
        else if (a == "--verify")
            slot = &o->stored;
        else if (a == "--verify-file")
            slot = &o->stored_file;
        if (slot == nullptr || i + 1 == argc) return false;
        // A second one would silently win over the first.
        if (*slot != nullptr) {
            std::fprintf(stderr, "vdxpasswd: %s given twice\n", argv[i]);
            return false;
        }
        *slot = argv[++i];
    }
    if (o->stored != nullptr && o->stored_file != nullptr) {
        complain("--verify and --verify-file exclude each other");
        return false;
    }
    if (o->tag != nullptr && (o->stored != nullptr || o->stored_file != nullptr)) {
        complain("-h is for making a value; a stored value names its own tag");
        return false;
    }
    return true;
}

// The row and version that a -h value names: "{SSHA}", "ssha", or
// "{X- ZRVNDBPWD}1.E" for a database version.
uint32_t type_of_tag(const char *text) {
    std::string_view t = text;
    std::string_view version;
    if (!t.empty() && t.front() == '{') {
        size_t close = t.find('}');
        if (close == std::string_view::npos) return 0;
        version = t.substr(close + 1);
        t = t.substr(1, close - 1);
    }
    const jrv_tag_entry *e = jrvGetTagByString(t.data(), t.size());
    if (e == nullptr) return 0;
    if (e->type != JRV_DBPWD10) return version.empty() ? e->type : 0;
    if (version.empty() || version == "1.0") return JRV_DBPWD10;
    if (version == "1.E") return JRV_DBPWD1E;
    if (version == "1.C") return JRV_DBPWD1C;
    return 0;
}

// Whether a stored text begins with a tag of the table, so that a value
// that does not read is called malformed rather than unknown.
bool has_known_tag(std::string_view stored) {
    if (stored.empty() || stored.front() != '{') return false;
    size_t close = stored.find('}');
    return close != std::string_view::npos &&
           jrvGetTagByString(stored.data() + 1, close - 1) != nullptr;
}

bool is_salted(uint32_t type) {
    return type == JRV_SSHA || type == JRV_SMD5 || type == JRV_SMD4;
}

bool is_database(uint32_t type) {
    return type == JRV_DBPWD10 || type == JRV_DBPWD1E || type == JRV_DBPWD1C;
}

// Options that the verifier of type does not use are refused, so that no
// one believes a salt or user name went into a value that ignores it.
bool options_fit(uint32_t type, const Options &o, bool verifying) {
    bool takes_salt = is_database(type) || (!verifying && (is_salted(type) || type == JRV_CRYPT));
    bool takes_user = is_database(type) || type == JRV_SASLMD5 || type == JRV_WEBDAV;
    if (o.salt != nullptr && !takes_salt) {
        complain(verifying ? "-s is only for the database verifier; other values carry their salt"
                           : "this verifier takes no salt");
        return false;
    }
    if ((o.user != nullptr || o.realm != nullptr) && !takes_user) {
        complain("this verifier takes no user name or realm");
        return false;
    }
    return true;
}

// User name and realm, converted from the input set as the password is.
// An argument cannot hold the zero bytes of a UTF-16 set, so there they are
// refused. Where the arguments come as characters (Windows), they are first
// written in the input set, so that a name means the same characters, and
// is refused alike, on both systems.
struct Names {
    std::string user, realm;
    bool has_user = false, has_realm = false;
};

// UTF-8 text in the input set; false when the set lacks a character.
bool utf8_to_input_set(kvductx *ctx, const char *text, std::string *out) {
    const size_t length = std::strlen(text);
    out->assign(4 * length + 4, '\0');
    nls_ctx local = ctx->nls_ctx;
    long n = nls_convert(out->data(), ctx->nls_input_env->charset, static_cast<long>(out->size()),
                         text, NLS_CS_AL32UTF8, static_cast<long>(length), &local);
    if (local.error != 0 || n < 0) return false;
    out->resize(static_cast<size_t>(n));
    return true;
}

bool convert_names(kvductx *ctx, const InputSet &set, const Options &o, Names *n) {
    struct Item {
        const char *arg, *option;
        std::string *out;
        bool *has;
    } items[] = {{o.user, "-u", &n->user, &n->has_user}, {o.realm, "-r", &n->realm, &n->has_realm}};
    for (const Item &item : items) {
        if (item.arg == nullptr) continue;
        if (set.unit != 1) {
            std::fprintf(stderr,
                         "vdxpasswd: %s cannot be given in an input character set of %zu-byte "
                         "units\n",
                         item.option, set.unit);
            return false;
        }
        std::string in = item.arg;
        size_t out_length = 0;
        bool ok = !os_arguments_are_utf8() || utf8_to_input_set(ctx, item.arg, &in);
        std::string out(4 * in.size() + 1, '\0');
        if (!ok || !convert_to_working_set(ctx, in.data(), in.size(), out.data(), out.size(),
                                           &out_length)) {
            std::fprintf(stderr, "vdxpasswd: %s is not valid text in the input character set\n",
                         item.option);
            return false;
        }
        out.resize(out_length);
        *item.out = out;
        *item.has = true;
    }
    return true;
}

int make_value(kvductx *ctx, uint32_t type, const Options &o, const Names &names,
               const Secret &pw) {
    size_t salt_length = o.salt == nullptr ? 0 : std::strlen(o.salt);
    if (is_salted(type) && o.salt != nullptr && (salt_length == 0 || salt_length > JRV_SALT_MAX)) {
        complain("a salt of 1 to 16 bytes, please");
        return exit_error;
    }
    if (type == JRV_CRYPT && o.salt != nullptr && salt_length != 2) {
        complain("a crypt salt is two characters of ./0-9A-Za-z");
        return exit_error;
    }
    char out[128];
    int32_t length = sizeof out;
    int status =
        kvduuetEncryptByType(ctx, type, o.salt, static_cast<int32_t>(salt_length),
                             names.has_realm ? names.realm.c_str() : nullptr,
                             names.has_user ? names.user.c_str() : nullptr, pw.text, out, &length);
    if (status == 3 && type == JRV_CRYPT && o.salt != nullptr) {
        complain("a crypt salt is two characters of ./0-9A-Za-z");
        return exit_error;
    }
    if (status != 0) {
        std::fprintf(stderr, "vdxpasswd: the value cannot be made (status %d)\n", status);
        return exit_error;
    }
    // The database value holds 16 raw bytes; they are written as they are.
    std::fwrite(out, 1, static_cast<size_t>(length), stdout);
    std::fputc('\n', stdout);
    crypto_wipe(out, sizeof out);
    if (std::fflush(stdout) != 0) {
        complain("cannot write the value");
        return exit_error;
    }
    return exit_ok;
}

int verify(kvductx *ctx, std::string_view stored, const Options &o, const Names &names,
           const Secret &pw) {
    size_t salt_length = o.salt == nullptr ? 0 : std::strlen(o.salt);
    int status = kvduuvpVerifyPassword(ctx, stored.data(), static_cast<int32_t>(stored.size()),
                                       o.salt, static_cast<int32_t>(salt_length),
                                       names.has_realm ? names.realm.c_str() : nullptr,
                                       names.has_user ? names.user.c_str() : nullptr, pw.text);
    if (status == 0) return exit_ok;
    if (status == KVDUU_MISMATCH) return exit_mismatch;
    std::fprintf(stderr, "vdxpasswd: the stored value cannot be checked (status %d)\n", status);
    return exit_error;
}

// The stored value of --verify, or the content of --verify-file without one
// final line feed (as vdxpasswd writes a value).
bool stored_value(const Options &o, std::string *stored) {
    if (o.stored != nullptr) {
        *stored = o.stored;
        return true;
    }
    stored->assign(max_stored + 1, '\0');
    size_t length = 0;
    if (!read_whole(o.stored_file, stored->data(), max_stored, &length, "stored value"))
        return false;
    if (length > 0 && (*stored)[length - 1] == '\n') length--;
    stored->resize(length);
    return true;
}

// The verifier type of the stored value; 0 after a message.
uint32_t stored_type(std::string_view stored) {
    jrv_verifier v{};
    int status = jrvparse(stored.data(), stored.size(), &v);
    uint32_t type = status == 0 && v.type != JRV_UNTAGGED ? v.type : 0;
    crypto_wipe(&v, sizeof v);
    if (type == 0)
        complain(has_known_tag(stored) ? "the stored value is malformed"
                                       : "the stored value is not a verifier of a known tag");
    return type;
}

struct Context {
    kvductx *ctx = nullptr;
    ~Context() {
        if (ctx != nullptr) kvdushut(ctx);
    }
};

int run(int argc, char **argv) {
    os_prepare_streams();
    Options o;
    if (!parse_options(argc, argv, &o)) {
        std::fputs(usage_text, stderr);
        return exit_error;
    }
    bool verifying = o.stored != nullptr || o.stored_file != nullptr;
    std::string stored;
    uint32_t type;
    if (verifying) {
        if (!stored_value(o, &stored)) return exit_error;
        type = stored_type(stored);
        if (type == 0) return exit_error;
    } else {
        const char *tag = o.tag != nullptr ? o.tag : "{SSHA}";
        type = type_of_tag(tag);
        if (type == 0) {
            std::fprintf(stderr, "vdxpasswd: unknown tag %s\n", tag);
            std::fputs(usage_text, stderr);
            return exit_error;
        }
    }
    if (!options_fit(type, o, verifying)) return exit_error;

    // The input character set decides how a line ends and what a zero
    // character is, so the context comes before the password.
    Context c;
    if (kvduinit(&c.ctx) != 0) {
        complain("the utility context cannot be created");
        return exit_error;
    }
    InputSet set = input_set_of(c.ctx);
    Names names;
    if (!convert_names(c.ctx, set, o, &names)) return exit_error;

    Secret pw;
    bool terminal = o.file == nullptr && os_input_is_terminal();
    if (o.file != nullptr) {
        if (!read_file(o.file, set, pw)) return exit_error;
    } else if (terminal) {
        os_guard_terminal();
        if (!read_from_terminal(verifying ? "Password: " : "New password: ", set, pw))
            return exit_error;
        if (!verifying) {
            Secret again;
            if (!read_from_terminal("Re-enter new password: ", set, again)) return exit_error;
            if (again.length != pw.length || !crypto_memeql(again.text, pw.text, pw.length)) {
                complain("the passwords do not match");
                return exit_error;
            }
        }
    } else if (!read_line(set, pw)) {
        return exit_error;
    }

    if (!to_working_set(c.ctx, pw)) return exit_error;
    return verifying ? verify(c.ctx, stored, o, names, pw) : make_value(c.ctx, type, o, names, pw);
}

} // namespace

int main(int argc, char **argv) {
    argv = vdxpasswd::os_arguments(argc, argv, &argc);
    if (argv == nullptr) {
        complain("the command line is not valid Unicode");
        return exit_error;
    }
    return run(argc, argv);
}
