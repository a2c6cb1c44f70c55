// vdxpasswd_test.cpp - the password tool run as a program: through pipes, a
// password file and a pseudo-terminal, with its exit statuses, and never a
// password in what it writes. The same table runs against the Windows build
// under Wine, the pseudo-terminal cases aside.
#include "kvduu.h"
#include "vdx_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
// Lean: the utility layer's headers shadow <winsvc.h>.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

using vdx_test::Outcome;

constexpr std::chrono::seconds kRunLimit(10);

// The program under test: on Windows beside the test program, as the build
// puts it, with a path of the system's own.
#ifdef _WIN32
std::string vdxpasswd_path() {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    return (std::filesystem::path(self).parent_path() / "vdxpasswd.exe").string();
}
const std::string kVdxpasswd = vdxpasswd_path();
#else
const std::string kVdxpasswd = VDXPASSWD_PATH;
#endif

// The environment of a run: a few variables a program needs to start at all
// (on Windows the system's own folders), and those given.
std::vector<std::string> env_of(std::vector<std::string> extra) {
    std::vector<std::string> env;
#ifdef _WIN32
    for (const char *keep : {"SystemRoot", "SystemDrive", "windir", "PATH", "TEMP", "TMP"})
        if (const char *v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
#else
    env.push_back("PATH=/usr/bin:/bin");
#endif
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

#ifndef _WIN32

std::vector<char *> argv_of(std::vector<std::string> &args) {
    args.insert(args.begin(), "vdxpasswd");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Waits for the run to end, 10 seconds at most; a run that does not end is
// killed and reported.
void finish(pid_t pid, Outcome *o) {
    vdx_test::wait_for(pid, kRunLimit, o);
    EXPECT_FALSE(o->timed_out) << "vdxpasswd did not end; killed";
}

// Drains the given descriptors into their strings until all are at their
// end (10 seconds at most).
void drain(std::vector<std::pair<int, std::string *>> fds) {
    for (int rounds = 0; !fds.empty() && rounds < 1000; rounds++) {
        std::vector<pollfd> p;
        for (auto &f : fds)
            p.push_back({f.first, POLLIN, 0});
        if (poll(p.data(), p.size(), 10) <= 0) continue;
        for (size_t i = p.size(); i-- > 0;) {
            if (p[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].first, buf, sizeof buf);
            if (n > 0) {
                fds[i].second->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].first);
                fds.erase(fds.begin() + static_cast<long>(i));
            }
        }
    }
    for (auto &f : fds)
        close(f.first);
}

const char *const default_env[] = {"PATH=/usr/bin:/bin", nullptr};
#endif

// Where standard input comes from when it carries no given bytes: a file,
// or the null device.
struct From {
    std::string path;
};
const From null_device{""};

Outcome run(std::vector<std::string> args, const std::optional<std::string> &input,
            const std::vector<std::string> &env, const std::string &stdin_path) {
    args.insert(args.begin(), "vdxpasswd");
    vdx_test::RunOptions options;
    options.env = env_of(env);
    options.input = input;
    options.stdin_path = stdin_path;
    options.timeout = kRunLimit;
    Outcome o = vdx_test::run_program(kVdxpasswd, args, options);
    EXPECT_TRUE(o.started) << o.err;
    EXPECT_FALSE(o.timed_out) << "vdxpasswd did not end; killed";
    return o;
}

// Runs vdxpasswd with these bytes as standard input (on Windows from a file),
// in the base environment with env added.
Outcome run_piped(std::vector<std::string> args, const std::string &input,
                  const std::vector<std::string> &env = {}) {
    return run(std::move(args), input, env, "");
}

// The same with standard input from a file, or the null device.
Outcome run_piped(std::vector<std::string> args, const From &from,
                  const std::vector<std::string> &env = {}) {
    return run(std::move(args), std::nullopt, env, from.path);
}

// Every output of a run, searched for the password.
void expect_no_password(const Outcome &o, const std::string &password) {
    if (password.size() < 4) return;
    EXPECT_EQ(o.out.find(password), std::string::npos) << "password on standard output";
    EXPECT_EQ(o.err.find(password), std::string::npos) << "password on standard error";
}

std::string line_of(const Outcome &o) {
    EXPECT_FALSE(o.out.empty());
    EXPECT_EQ(o.out.back(), '\n');
    return o.out.empty() ? o.out : o.out.substr(0, o.out.size() - 1);
}

TEST(Vdxpasswd, KnownValuesThroughAPipe) {
    struct Case {
        std::vector<std::string> args;
        std::string input, value;
    } cases[] = {
        {{"-h", "{SHA}"}, "secret\n", "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ="},
        {{"-h", "sha"}, "secret", "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ="}, // no line feed at the end
        {{"-h", "{SHA}"}, "\n", "{SHA}2jmj7l5rSw0yVb/vlWAYkK/YBwk="},   // the empty password
        {{"-h", "{SHA}"}, "secret\nsecond line\n", "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ="},
        {{"-h", "{MD5}"}, "password\n", "{MD5}X03MO1qnZdYdgyfeuILPmQ=="},
        {{"-h", "{MD4}"}, "abc\n", "{MD4}pEgBeq8h2FJfwQroeqZynQ=="},
        {{"-h", "{CRYPT}", "-s", "ab"}, "password\n", "{CRYPT}abJnggxhB/yWI"},
        {{"-h", "{X- ZRVNNTV}"}, "p\xC3\xA4ss\n", "{X- ZRVNNTV}411B68984D6B19BBB302455798320A06"},
        {{"-h", "{X- ZRVNLMV}"}, "password\n", "{X- ZRVNLMV}E52CAC67419A9A224A3B108F3FA6CB6D"},
        {{"-h", "{SASL/MD5}", "-u", "alice", "-r", "example.com"},
         "pw\n",
         "{SASL/MD5}mBpO9AlVt1Yz9zej7ORCMA=="},
        {{"-h", "{X- ZRVNWEBDAV}", "-u", "alice", "-r", "example.com"},
         "pw\n",
         "{X- ZRVNWEBDAV}mBpO9AlVt1Yz9zej7ORCMA=="},
        {{"-h", "{SSHA}", "-s", "0123456789abcdef"},
         "secret\n",
         "{SSHA}FTtLy4UHGF6CE6rK0obse+lIYuYwMTIzNDU2Nzg5YWJjZGVm"},
    // Input that is no terminal: a Ctrl+Z is part of the password on
    // every system; a CR before the line feed is the line end on Windows
    // (its pipes and text files end lines so) and part of the password
    // elsewhere. From Python: base64.b64encode(hashlib.sha1(b"secret\r")
    // .digest()), and of b"secret" and b"se\x1acret".
#ifdef _WIN32
        {{"-h", "{SHA}"}, "secret\r\n", "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ="},
#else
        {{"-h", "{SHA}"}, "secret\r\n", "{SHA}xHVz7V88BwJoi89W1qtA2vyVmHE="},
#endif
        {{"-h", "{SHA}"},
         "se\x1a"
         "cret\n",
         "{SHA}I3uOvt9Iup5W/gyussCNn1e9Dp0="},
    };
    for (const Case &c : cases) {
        Outcome o = run_piped(c.args, c.input);
        SCOPED_TRACE(c.value);
        EXPECT_EQ(o.exit_status, 0) << o.err;
        EXPECT_EQ(o.out, c.value + "\n");
        EXPECT_EQ(o.err, "");
    }
}

// The input character set is NLS_LANG's: Latin-1 "päss" is the same
// password as UTF-8 "päss".
TEST(Vdxpasswd, PasswordInTheInputCharacterSet) {
    const std::vector<std::string> latin1 = {"NLS_LANG=GERMAN_GERMANY.ISO-8859-1"};
    Outcome o = run_piped({"-h", "{X- ZRVNNTV}"}, "p\xE4ss\n", latin1);
    EXPECT_EQ(o.exit_status, 0) << o.err;
    EXPECT_EQ(o.out, "{X- ZRVNNTV}411B68984D6B19BBB302455798320A06\n");
}

// User name and realm come in the input character set like the password,
// and the 1024-byte limit counts the bytes as read, not as converted. The
// values from Python:
//   python3 -c 'import hashlib,base64; print(base64.b64encode(hashlib.md5(
//     "jörg:realm:päss".encode()).digest()).decode())'
//   python3 -c 'import hashlib,base64; print(base64.b64encode(hashlib.sha1(
//     ("ä"*513).encode()).digest()).decode())'
//   python3 -c 'import hashlib,base64; print(base64.b64encode(hashlib.md5(
//     "жора:realm:pass".encode()).digest()).decode())'
// A name on the command line is the input set's bytes on Linux, and on
// Windows the characters themselves, which the tool writes in the input set.
TEST(Vdxpasswd, NamesAndLimitInTheInputCharacterSet) {
    const std::vector<std::string> latin1 = {"NLS_LANG=GERMAN_GERMANY.ISO-8859-1"};
#ifdef _WIN32
    const std::string joerg = "j\xC3\xB6rg";
    const std::string zhora = "\xD0\xB6\xD0\xBE\xD1\x80\xD0\xB0";
#else
    const std::string joerg = "j\xF6rg";
    const std::string zhora = "\xD6\xDE\xE0\xD0"; // ISO-8859-5
#endif
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
    } cases[] = {
        {{"-h", "{SASL/MD5}", "-u", joerg, "-r", "realm"},
         "p\xE4ss\n",
         0,
         "{SASL/MD5}M3WyoFEqr3FcZXROh80Lmw==\n"},
        {{"-h", "{X- ZRVNWEBDAV}", "-u", joerg, "-r", "realm"},
         "p\xE4ss\n",
         0,
         "{X- ZRVNWEBDAV}M3WyoFEqr3FcZXROh80Lmw==\n"},
        {{"-h", "{SHA}"},
         std::string(513, '\xE4') + "\n",
         0,
         "{SHA}NqP8cZ4zlF01REm9UbGGjXfQtPc=\n"},
        {{"-h", "{SHA}"}, std::string(1024, '\xE4') + "\n", 0, ""},
        {{"-h", "{SHA}"}, std::string(1025, '\xE4') + "\n", 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out + std::to_string(c.input.size()));
        Outcome o = run_piped(c.args, c.input, latin1);
        EXPECT_EQ(o.exit_status, c.status) << o.err;
        if (c.status != 0) {
            EXPECT_NE(o.err.find("longer than 1024"), std::string::npos) << o.err;
        }
        if (!c.out.empty()) {
            EXPECT_EQ(o.out, c.out);
        }
        EXPECT_EQ(o.out.empty(), c.status != 0);
    }
    // The value verifies with the same arguments.
    Outcome o =
        run_piped({"--verify", "{SASL/MD5}M3WyoFEqr3FcZXROh80Lmw==", "-u", joerg, "-r", "realm"},
                  "p\xE4ss\n", latin1);
    EXPECT_EQ(o.exit_status, 0) << o.err;
    // A set other than Latin-1, with characters that Windows' ANSI code page
    // lacks.
    o = run_piped({"-h", "{SASL/MD5}", "-u", zhora, "-r", "realm"}, "pass\n",
                  {"NLS_LANG=.ISO-8859-5"});
    EXPECT_EQ(o.exit_status, 0) << o.err;
    EXPECT_EQ(o.out, "{SASL/MD5}FSftGMDLa8lKKBAh/w9RRA==\n");
#ifdef _WIN32 // on Linux any bytes are some Latin-1 text
    // A character that the input set lacks.
    o = run_piped({"-h", "{SASL/MD5}", "-u", "j\xD0\xB6rg", "-r", "realm"}, "pass\n", latin1);
    EXPECT_EQ(o.exit_status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("-u is not valid text"), std::string::npos) << o.err;
#endif
}

// Input that never ends a line: reading stops at the limit.
TEST(Vdxpasswd, EndlessInputEndsAtTheLimit) {
    Outcome o;
#ifndef _WIN32 // Windows has no device of endless bytes
    o = run_piped({"-h", "{SHA}"}, From{"/dev/zero"});
    EXPECT_EQ(o.exit_status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("longer than 1024"), std::string::npos) << o.err;
#endif
    o = run_piped({"-h", "{SHA}"}, std::string(5000, 'a'));
    EXPECT_EQ(o.exit_status, 2);
    EXPECT_NE(o.err.find("longer than 1024"), std::string::npos) << o.err;
    // Exactly 1024 bytes, with or without the line feed, are a password.
    EXPECT_EQ(run_piped({"-h", "{SHA}"}, std::string(1024, 'a')).exit_status, 0);
    EXPECT_EQ(run_piped({"-h", "{SHA}"}, std::string(1024, 'a') + "\n").exit_status, 0);
}

// Every tag: the value made by the tool verifies with the tool, and another
// password does not.
TEST(Vdxpasswd, EveryTagMakesAndVerifies) {
    struct Case {
        std::string tag;
        std::vector<std::string> extra;
    } cases[] = {
        {"{SSHA}", {}},
        {"{SMD5}", {}},
        {"{SMD4}", {}},
        {"{SHA}", {}},
        {"{MD5}", {}},
        {"{MD4}", {}},
        {"{CRYPT}", {}},
        {"{X- ZRVNNTV}", {}},
        {"{X- ZRVNLMV}", {}},
        {"{SASL/MD5}", {"-u", "alice", "-r", "example.com"}},
        {"{X- ZRVNWEBDAV}", {"-u", "alice", "-r", "example.com"}},
        {"{X- ZRVNDBPWD}", {"-u", "scott", "-s", "NaCl", "-r", "orcl"}},
        {"{X- ZRVNDBPWD}1.E", {"-u", "scott", "-s", "NaCl"}},
        {"{X- ZRVNDBPWD}1.C", {"-u", "scott"}},
    };
    const std::string password = "Tr0ub4dor&3 p\xC3\xA4ss";
#ifdef _WIN32
    vdx_test::TempDir dir{"vdxpasswd_test"};
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        std::vector<std::string> args = {"-h", c.tag};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Outcome made = run_piped(args, password + "\n");
        ASSERT_EQ(made.exit_status, 0) << made.err;
        expect_no_password(made, password);
        std::string stored = line_of(made);
        std::string tag = c.tag.substr(0, c.tag.find('}') + 1);
        EXPECT_EQ(stored.compare(0, tag.size(), tag), 0) << stored;
        if (stored.find('\0') != std::string::npos) continue; // not an argument

        std::vector<std::string> verify = {"--verify", stored};
#ifdef _WIN32
        // Raw bytes that are no UTF-8 are no characters for a command line:
        // the value goes through a file instead.
        if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, stored.data(),
                                static_cast<int>(stored.size()), nullptr, 0) == 0) {
            const std::string path = dir.file(std::to_string(&c - cases));
            ASSERT_TRUE(vdx_test::write_file(path, made.out, 0600)) << path;
            verify = {"--verify-file", path};
        }
#endif
        verify.insert(verify.end(), c.extra.begin(), c.extra.end());
        Outcome good = run_piped(verify, password + "\n");
        EXPECT_EQ(good.exit_status, 0) << good.err;
        EXPECT_EQ(good.out, "");
        Outcome bad = run_piped(verify, password + "x\n");
        // The LAN Manager hash reads 14 characters and crypt 8, all before
        // the "x".
        bool short_reader = c.tag == "{X- ZRVNLMV}" || c.tag == "{CRYPT}";
        EXPECT_EQ(bad.exit_status, short_reader ? 0 : 1) << bad.err;
        Outcome other = run_piped(verify, "Tr0ub4dxr&3 p\xC3\xA4ss\n");
        EXPECT_EQ(other.exit_status, 1) << other.err;
        expect_no_password(good, password);
        expect_no_password(bad, password);
    }
    // Random salts: two values of one password differ.
    EXPECT_NE(run_piped({}, "secret\n").out, run_piped({}, "secret\n").out);
    std::string ssha = line_of(run_piped({}, "secret\n"));
    char salt[17];
    int32_t salt_length = 0;
    ASSERT_EQ(
        kvduuSGetSaltFromHashValueLength(ssha.c_str() + 6, KVDUU_SCHEME_SSHA, salt, &salt_length),
        KVDU_OK);
    EXPECT_EQ(salt_length, 8);
}

class VdxpasswdFile : public ::testing::Test {
  protected:
    std::string file(const std::string &name, const std::string &content) {
        const std::string path = dir_.file(name);
        EXPECT_TRUE(vdx_test::write_file(path, content, 0600)) << path;
        return path;
    }
    vdx_test::TempDir dir_{"vdxpasswd_test"};
};

TEST_F(VdxpasswdFile, WholeFileIsThePassword) {
    // Every byte, the final line feed included, as slappasswd -T reads it:
    // "slappasswd -h {SHA} -T" of a file holding "ab\n".
    Outcome o = run_piped({"-h", "{SHA}", "-T", file("pw", "ab\n")}, "ignored\n");
    EXPECT_EQ(o.exit_status, 0) << o.err;
    EXPECT_EQ(o.out, "{SHA}UnfLtFoVkCE30zLZfonPgTZUVIU=\n");
    o = run_piped({"--verify", "{SHA}UnfLtFoVkCE30zLZfonPgTZUVIU=", "-T", file("pw2", "ab\n")}, "");
    EXPECT_EQ(o.exit_status, 0) << o.err;
    o = run_piped({"-h", "{SHA}", "-T", file("empty", "")}, "");
    EXPECT_EQ(o.out, "{SHA}2jmj7l5rSw0yVb/vlWAYkK/YBwk=\n");
    // A file name that Windows' ANSI code page cannot spell.
    const std::string name = dir_.file("\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C");
    std::ofstream(std::filesystem::path(std::u8string(name.begin(), name.end())), std::ios::binary)
        << "ab\n";
    o = run_piped({"-h", "{SHA}", "-T", name}, "");
    EXPECT_EQ(o.exit_status, 0) << o.err;
    EXPECT_EQ(o.out, "{SHA}UnfLtFoVkCE30zLZfonPgTZUVIU=\n");
}

TEST_F(VdxpasswdFile, ErrorsExitWithTwoAndWriteNoValue) {
    const std::string long_line(1025, 'a');
    struct Case {
        std::vector<std::string> args;
        std::string input, message;
    } cases[] = {
        {{}, "", "no password given"},
        {{"-h", "{SHA}"}, long_line + "\n", "longer than 1024"},
        {{"-h", "{SHA}"}, std::string("a\0b\n", 4), "zero character"},
        {{"-h", "{SHA256}"}, "secret\n", "unknown tag"},
        {{"-h", "{X- ZRVNDBPWD}1.e"}, "secret\n", "unknown tag"},
        {{"-h", "{SHA}x"}, "secret\n", "unknown tag"},
        {{"-h"}, "secret\n", "usage"},
        {{"secret"}, "secret\n", "usage"}, // never a password argument
        {{"-p", "secret"}, "secret\n", "usage"},
        {{"-h", "{SHA}", "-s", "ab"}, "secret\n", "takes no salt"},
        {{"-h", "{SHA}", "-u", "alice"}, "secret\n", "no user name"},
        {{"-h", "{CRYPT}", "-s", "a"}, "secret\n", "two characters"},
        {{"-h", "{CRYPT}", "-s", "$1"}, "secret\n", "two characters"},
        {{"-h", "{SSHA}", "-s", ""}, "secret\n", "1 to 16 bytes"},
        {{"-h", "{SSHA}", "-s", "0123456789abcdefg"}, "secret\n", "1 to 16 bytes"},
        // Not valid text of the input set, here UTF-8: refused alike for
        // every tag, not only where a conversion happens to look.
        {{"-h", "{X- ZRVNNTV}"}, "p\xC3ss\n", "not valid text"},
        {{"-h", "{SHA}"}, "p\xE4ss\n", "not valid text"},
        {{"-h", "{SSHA}"}, "p\xE4ss\n", "not valid text"},
        {{"-h", "{CRYPT}"}, "p\xE4ss\n", "not valid text"},
#ifndef _WIN32 // bytes that are no UTF-8: a Windows command line carries characters
        {{"-h", "{SASL/MD5}", "-u", "j\xF6rg"}, "pw\n", "-u is not valid text"},
#endif
        // One of each option; -h only where a value is made.
        {{"-h", "{SHA}", "-T", file("a", "a"), "-T", file("b", "b")}, "", "-T given twice"},
        {{"-h", "{SHA}", "-h", "{MD5}"}, "secret\n", "-h given twice"},
        {{"--verify", "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=", "-h", "{MD5}"}, "secret\n", "-h is for"},
        {{"-h", "{SHA}", "--verify", "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ="}, "secret\n", "-h is for"},
        {{"--verify", "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=", "--verify-file", file("v", "x")},
         "secret\n",
         "exclude each other"},
        {{"--verify", "{SSHA}!!!!"}, "secret\n", "malformed"},
        {{"--verify", "{SHA"}, "secret\n", "not a verifier"},
        {{"--verify-file", dir_.file("missing")}, "secret\n", "cannot open"},
        {{"-T", dir_.file("missing")}, "", "cannot open"},
        {{"-T", file("big", long_line)}, "", "longer than 1024"},
        {{"--verify", "secret"}, "secret\n", "not a verifier"},
        {{"--verify", "{SHA256}abc"}, "secret\n", "not a verifier"},
        {{"--verify", "{SSHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g= !"}, "secret\n", "malformed"},
        {{"--verify", "{X- ZRVNNTV}zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"}, "secret\n", "status 3"},
        {{"--verify", "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=", "-s", "x"}, "secret\n", "-s is only"},
        {{"--verify", "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ="}, "", "no password given"},
    };
    for (const Case &c : cases) {
        Outcome o = run_piped(c.args, c.input);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(o.exit_status, 2) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        expect_no_password(o, "secret");
    }
    // The null device is no terminal, though a character device on Windows:
    // nothing to read, no prompt.
    Outcome o = run_piped({}, null_device);
    EXPECT_EQ(o.exit_status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("no password given"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("password: "), std::string::npos) << o.err;
}

// Text of ASCII and Latin-1 characters in UTF-16 of either byte order.
std::string utf16(const std::string &latin1, bool big_endian) {
    std::string out;
    for (char c : latin1) {
        if (big_endian) out += '\0';
        out += c;
        if (!big_endian) out += '\0';
    }
    return out;
}

// In a UTF-16 input set a line ends with the two bytes of a line feed and a
// zero character is two zero bytes; the password is converted like any other
// input. The values are those of "päss" and "secret" in UTF-8.
TEST_F(VdxpasswdFile, Utf16InputSets) {
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "UTF-16BE" : "UTF-16LE");
        const std::vector<std::string> env = {big ? "NLS_LANG=.UTF-16BE" : "NLS_LANG=.UTF-16LE"};
        const std::string nt = "{X- ZRVNNTV}411B68984D6B19BBB302455798320A06\n";
        const std::string sha = "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=\n";
        struct Case {
            std::vector<std::string> args;
            std::string input;
            int status;
            std::string out; // or a part of the message
        } cases[] = {
            {{"-h", "{X- ZRVNNTV}"}, utf16("p\xE4ss\n", big), 0, nt},
            {{"-h", "{X- ZRVNNTV}"}, utf16("p\xE4ss", big), 0, nt},
            {{"-h", "{SHA}"}, utf16("secret\nsecond\n", big), 0, sha},
            {{"-h", "{SHA}", "-T", file(big ? "be" : "le", utf16("secret", big))}, "", 0, sha},
            {{"--verify", sha.substr(0, sha.size() - 1)}, utf16("secret\n", big), 0, ""},
            {{"--verify", sha.substr(0, sha.size() - 1)}, utf16("secreT\n", big), 1, ""},
            {{"-h", "{SHA}"}, utf16(std::string("se\0ret\n", 7), big), 2, "zero character"},
            {{"-h", "{SHA}"}, utf16("secret", big) + "x", 2, "not valid text"},
            {{"-h", "{SHA}", "-T", file(big ? "bez" : "lez", utf16(std::string("a\0", 2), big))},
             "",
             2,
             "zero character"},
            {{"-h", "{SASL/MD5}", "-u", "alice"}, utf16("pw\n", big), 2, "-u cannot be given"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.out);
            Outcome o = run_piped(c.args, c.input, env);
            EXPECT_EQ(o.exit_status, c.status) << o.err;
            if (c.status == 2) {
                EXPECT_NE(o.err.find(c.out), std::string::npos) << o.err;
            } else {
                EXPECT_EQ(o.out, c.out) << o.err;
            }
        }
    }
}

// A database value's raw bytes may hold a zero byte, which an argument
// cannot carry: --verify-file reads the value as vdxpasswd wrote it.
TEST_F(VdxpasswdFile, StoredValueFromAFile) {
    // These inputs give a value with a zero byte.
    std::vector<std::string> db = {"-u", "alice", "-r", "realm", "-s", "NaCl"};
    std::vector<std::string> make = {"-h", "{X- ZRVNDBPWD}1.C"};
    make.insert(make.end(), db.begin(), db.end());
    Outcome made = run_piped(make, "p\xC3\xA4ss\n");
    ASSERT_EQ(made.exit_status, 0) << made.err;
    ASSERT_NE(made.out.find('\0'), std::string::npos);
    std::string value_file = file("db", made.out);
    const struct {
        std::string file;
        std::string password;
        int status;
    } cases[] = {
        {value_file, "p\xC3\xA4ss\n", 0},
        {value_file, "p\xC3\xA4sS\n", 1},
        // Without the final line feed too.
        {file("db2", made.out.substr(0, made.out.size() - 1)), "p\xC3\xA4ss\n", 0},
        {file("ssha", "{SSHA}FTtLy4UHGF6CE6rK0obse+lIYuYwMTIzNDU2Nzg5YWJjZGVm\n"), "secret\n", 0},
        {file("ssha2", "{SSHA}FTtLy4UHGF6CE6rK0obse+lIYuYwMTIzNDU2Nzg5YWJjZGVm\n"), "Secret\n", 1},
        {file("cut", made.out.substr(0, made.out.find('\0'))), "p\xC3\xA4ss\n", 2},
    };
    for (const auto &c : cases) {
        std::vector<std::string> verify = {"--verify-file", c.file};
        if (c.file.find("ssha") == std::string::npos)
            verify.insert(verify.end(), db.begin(), db.end());
        Outcome o = run_piped(verify, c.password);
        EXPECT_EQ(o.exit_status, c.status) << c.file << " " << o.err;
        EXPECT_EQ(o.out, "");
    }
}

#ifndef _WIN32 // Wine gives a Windows program no console on a pseudo-terminal here
// A pseudo-terminal as standard input and standard error; standard output
// is a pipe, so the value and the terminal's text stay apart.
class VdxpasswdTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
    }
    void TearDown() override {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }

    void start(std::vector<std::string> args) {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, slave_, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, slave_, 2);
        auto argv = argv_of(args);
        // Default actions for every signal, whatever this process has set:
        // ignored ones would be inherited.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        int rc = posix_spawn(&pid_, kVdxpasswd.c_str(), &actions, &attr, argv.data(),
                             const_cast<char *const *>(default_env));
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
        ASSERT_EQ(rc, 0);
    }

    // Reads the terminal until text has appeared (10 seconds at most).
    bool expect(const std::string &text) {
        for (int rounds = 0; rounds < 1000; rounds++) {
            if (screen_.find(text, seen_) != std::string::npos) {
                seen_ = screen_.find(text, seen_) + text.size();
                return true;
            }
            pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[256];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            screen_.append(buf, static_cast<size_t>(n));
        }
        ADD_FAILURE() << "no \"" << text << "\" on the terminal: " << screen_;
        return false;
    }
    void type(const std::string &line) {
        ASSERT_EQ(write(master_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    Outcome end() {
        Outcome o;
        drain({{out_, &o.out}});
        finish(pid_, &o);
        // What the terminal showed after the last prompt.
        pollfd p = {master_, POLLIN, 0};
        while (poll(&p, 1, 50) > 0) {
            char buf[256];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            screen_.append(buf, static_cast<size_t>(n));
        }
        o.err = screen_;
        return o;
    }
    bool echo_on() {
        termios t{};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return (t.c_lflag & ECHO) != 0;
    }

    int master_ = -1, slave_ = -1, out_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
    size_t seen_ = 0;
};

TEST_F(VdxpasswdTerminal, AsksTwiceWithoutEcho) {
    ASSERT_TRUE(echo_on());
    start({"-h", "{SHA}"});
    ASSERT_TRUE(expect("New password: "));
    type("secret\n");
    ASSERT_TRUE(expect("Re-enter new password: "));
    type("secret\n");
    Outcome o = end();
    EXPECT_EQ(o.exit_status, 0) << o.err;
    EXPECT_EQ(o.out, "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=\n");
    expect_no_password(o, "secret"); // nothing echoed
    EXPECT_TRUE(echo_on());
}

TEST_F(VdxpasswdTerminal, TwoDifferentEntriesAreRefused) {
    start({});
    ASSERT_TRUE(expect("New password: "));
    type("secret\n");
    ASSERT_TRUE(expect("Re-enter new password: "));
    type("secreT\n");
    Outcome o = end();
    EXPECT_EQ(o.exit_status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("do not match"), std::string::npos) << o.err;
    expect_no_password(o, "secret");
    expect_no_password(o, "secreT");
    EXPECT_TRUE(echo_on());
}

TEST_F(VdxpasswdTerminal, VerifyAsksOnce) {
    const struct {
        const char *typed;
        int status;
    } cases[] = {{"secret\n", 0}, {"Secret\n", 1}};
    for (const auto &c : cases) {
        screen_.clear();
        seen_ = 0;
        start({"--verify", "{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ="});
        ASSERT_TRUE(expect("Password: "));
        type(c.typed);
        Outcome o = end();
        EXPECT_EQ(o.exit_status, c.status) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.find("ecret"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("New password"), std::string::npos);
    }
}

// Any signal whose default action ends the program gives the echo back
// first, not only the usual four.
TEST_F(VdxpasswdTerminal, EndingSignalsGiveTheEchoBack) {
    for (int sig :
         {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGVTALRM, SIGRTMIN + 1}) {
        SCOPED_TRACE(sig);
        screen_.clear();
        seen_ = 0;
        start({});
        ASSERT_TRUE(expect("New password: "));
        EXPECT_FALSE(echo_on());
        kill(pid_, sig);
        Outcome o = end();
        EXPECT_EQ(o.signal, sig);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(echo_on());
    }
}
#endif

} // namespace
