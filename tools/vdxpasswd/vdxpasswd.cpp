// vdxpasswd.cpp - the administrators' password tool: prints the stored
// verifier of a password, or checks a password against a stored verifier.
//
//   vdxpasswd [-h {TAG}] [-s SALT] [-u USER] [-r REALM] [-T FILE]
//   vdxpasswd --verify STORED [-s SALT] [-u USER] [-r REALM] [-T FILE]
//
// The password comes from the terminal without echo (twice when a value is
// made), from standard input when that is not a terminal (one line), or from
// the whole content of FILE. It is never an argument, never printed, and
// wiped after use. Exit status: 0 done or matched, 1 no match, 2 an error.
#include "crypto.h"
#include "jrv.h"
#include "kvdu.h"
#include "kvdum.h"
#include "kvduu.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int exit_ok = 0;
constexpr int exit_mismatch = 1;
constexpr int exit_error = 2;

constexpr size_t max_password = 1024;

const char usage_text[] =
    "usage: vdxpasswd [-h {TAG}] [-s SALT] [-u USER] [-r REALM] [-T FILE]\n"
    "       vdxpasswd --verify STORED [-s SALT] [-u USER] [-r REALM] [-T FILE]\n"
    "TAG: SSHA (default), SMD5, SMD4, SHA, MD5, MD4, CRYPT, SASL/MD5, X- ZRVNWEBDAV,\n"
    "     X- ZRVNNTV, X- ZRVNLMV, X- ZRVNDBPWD (version 1.0; {X- ZRVNDBPWD}1.E or 1.C\n"
    "     for the others)\n";

void complain(const char *what) {
    std::fprintf(stderr, "vdxpasswd: %s\n", what);
}

// A password in a fixed buffer that is wiped whatever way the program ends
// the scope.
struct Secret {
    char text[max_password + 1] = {};
    size_t length = 0;
    Secret() = default;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { crypto_wipe(text, sizeof text); }
};

// The terminal's settings while echo is off, for the signal handler that
// gives them back.
struct termios saved_termios;
volatile sig_atomic_t echo_off = 0;

void restore_echo_and_die(int sig) {
    if (echo_off) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Reads one line from fd into s (without its line feed). Returns false with
// a message for a line over max_password bytes, a zero byte, nothing at all
// before the end of the input, or a read error.
bool read_line(int fd, Secret &s) {
    bool any = false, too_long = false;
    s.length = 0;
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            complain("cannot read the password");
            return false;
        }
        if (n == 0) break;
        any = true;
        if (c == '\n') break;
        if (s.length == max_password) {
            too_long = true;
            continue;
        }
        s.text[s.length++] = c;
    }
    crypto_wipe(s.text + s.length, sizeof s.text - s.length);
    if (!any) {
        complain("no password given");
        return false;
    }
    if (too_long) {
        complain("password longer than 1024 bytes");
        return false;
    }
    if (std::memchr(s.text, '\0', s.length) != nullptr) {
        complain("password holds a zero byte");
        return false;
    }
    return true;
}

bool read_from_terminal(const char *prompt, Secret &s) {
    struct termios quiet;
    if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) {
        complain("cannot read the terminal's settings");
        return false;
    }
    quiet = saved_termios;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    echo_off = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        echo_off = 0;
        complain("cannot turn the terminal's echo off");
        return false;
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    bool ok = read_line(STDIN_FILENO, s);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
    echo_off = 0;
    std::fputs("\n", stderr);
    return ok;
}

bool read_file(const char *path, Secret &s) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "vdxpasswd: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    // The whole content, a final line feed included, as other tools read a
    // password file.
    s.length = 0;
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, s.text + s.length, sizeof s.text - s.length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            complain("cannot read the password file");
            ok = false;
            break;
        }
        if (n == 0) break;
        s.length += static_cast<size_t>(n);
        if (s.length > max_password) {
            complain("password longer than 1024 bytes");
            ok = false;
            break;
        }
    }
    close(fd);
    if (ok && std::memchr(s.text, '\0', s.length) != nullptr) {
        complain("password holds a zero byte");
        ok = false;
    }
    return ok;
}

// The password in the working character set: what the terminal, standard
// input or the file hold is in the input character set of NLS_LANG.
bool to_working_set(kvductx *ctx, Secret &s) {
    char *converted = nullptr;
    int32_t length = 0;
    int status =
        kvduuciConvertInput(ctx, s.text, static_cast<int32_t>(s.length), &converted, &length);
    bool ok = status == 0 && length >= 0 && static_cast<size_t>(length) <= max_password;
    if (ok) {
        crypto_wipe(s.text, sizeof s.text);
        std::memcpy(s.text, converted, static_cast<size_t>(length));
        s.length = static_cast<size_t>(length);
    } else {
        complain("the password is not valid text in the input character set");
    }
    if (converted != nullptr) {
        crypto_wipe(converted, length > 0 ? static_cast<size_t>(length) : 0);
        kvdumfFree(ctx, converted);
    }
    return ok;
}

struct Options {
    const char *tag = "{SSHA}";
    const char *salt = nullptr;
    const char *user = nullptr;
    const char *realm = nullptr;
    const char *file = nullptr;
    const char *stored = nullptr;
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
        if (slot == nullptr || i + 1 == argc) return false;
        *slot = argv[++i];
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

int make_value(kvductx *ctx, uint32_t type, const Options &o, const Secret &pw) {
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
    int status = kvduuetEncryptByType(ctx, type, o.salt, static_cast<int32_t>(salt_length), o.realm,
                                      o.user, pw.text, out, &length);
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

int verify(kvductx *ctx, const Options &o, const Secret &pw) {
    int status = kvduuvpVerifyPassword(ctx, o.stored, o.salt, o.realm, o.user, pw.text);
    if (status == 0) return exit_ok;
    if (status == KVDUU_MISMATCH) return exit_mismatch;
    std::fprintf(stderr, "vdxpasswd: the stored value cannot be checked (status %d)\n", status);
    return exit_error;
}

int run(int argc, char **argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) {
        std::fputs(usage_text, stderr);
        return exit_error;
    }
    bool verifying = o.stored != nullptr;
    uint32_t type;
    if (verifying) {
        jrv_verifier v{};
        int status = jrvparse(o.stored, std::strlen(o.stored), &v);
        type = status == 0 && v.type != JRV_UNTAGGED ? v.type : 0;
        crypto_wipe(&v, sizeof v);
        if (type == 0) {
            complain("the stored value is not a verifier of a known tag");
            return exit_error;
        }
    } else {
        type = type_of_tag(o.tag);
        if (type == 0) {
            std::fprintf(stderr, "vdxpasswd: unknown tag %s\n", o.tag);
            std::fputs(usage_text, stderr);
            return exit_error;
        }
    }
    if (!options_fit(type, o, verifying)) return exit_error;

    Secret pw;
    bool terminal = o.file == nullptr && isatty(STDIN_FILENO);
    if (o.file != nullptr) {
        if (!read_file(o.file, pw)) return exit_error;
    } else if (terminal) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            signal(sig, restore_echo_and_die);
        if (!read_from_terminal(verifying ? "Password: " : "New password: ", pw)) return exit_error;
        if (!verifying) {
            Secret again;
            if (!read_from_terminal("Re-enter new password: ", again)) return exit_error;
            if (again.length != pw.length || !crypto_memeql(again.text, pw.text, pw.length)) {
                complain("the passwords do not match");
                return exit_error;
            }
        }
    } else if (!read_line(STDIN_FILENO, pw)) {
        return exit_error;
    }

    kvductx *ctx = nullptr;
    if (kvduinit(&ctx) != 0) {
        complain("the utility context cannot be created");
        return exit_error;
    }
    int result = exit_error;
    if (to_working_set(ctx, pw))
        result = verifying ? verify(ctx, o, pw) : make_value(ctx, type, o, pw);
    kvdushut(ctx);
    return result;
}

} // namespace

int main(int argc, char **argv) {
    return run(argc, argv);
}
