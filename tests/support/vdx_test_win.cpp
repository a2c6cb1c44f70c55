// vdx_test_win.cpp - the test helpers' system calls on Windows: folders, the
// environment, file modes and the program runner (CreateProcess).
#include "vdx_test.h"
#include "vdx_test_os.h"

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <filesystem>
#include <random>

namespace vdx_test {

namespace {

std::string last_error_text(DWORD code) {
    char *text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string out = n ? std::string(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Closes a handle when it goes.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    void reset() {
        if (h) CloseHandle(h);
        h = nullptr;
    }
};

// The tests' texts are UTF-8, as the programs under test take them inside;
// they reach a program as Windows hands them over, in UTF-16. False when the
// text is not valid UTF-8 (no '?' is put in its place).
bool to_utf16(const std::string &text, std::wstring *out) {
    out->clear();
    if (text.empty()) return true;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return false;
    out->resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                               static_cast<int>(text.size()), out->data(), n) == n;
}

// What a killed process reports, the same as a shell's report of SIGKILL, so
// that Outcome::status() reads alike on both systems.
constexpr UINT kKilledStatus = 128 + 9;

HANDLE open_inheritable(const std::string &path, bool write) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One argument as the C runtime's start-up code splits the command line:
// quotes around text with blanks or quotes, a backslash before every quote
// and each run of backslashes that precedes a quote doubled.
void append_argument(std::string *line, const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        *line += arg;
        return;
    }
    *line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        line->append(backslashes, '\\');
        backslashes = 0;
        *line += c;
    }
    line->append(backslashes * 2, '\\');
    *line += '"';
}

// The program's name is read up to the next quote, backslashes as they are;
// no quote can be part of it.
void append_program_name(std::string *line, const std::string &name) {
    if (name.find_first_of(" \t") == std::string::npos && !name.empty())
        *line += name;
    else
        *line += '"' + name + '"';
}

// The signal a Linux process would have died of for an exception code.
int crash_signal(DWORD code) {
    switch (code) {
    case 0xC0000005u: // access violation
    case 0xC00000FDu: // stack overflow
    case 0xC0000006u: // in-page error
        return 11;
    case 0xC000001Du: // illegal instruction
    case 0xC0000096u: // privileged instruction
        return 4;
    case 0xC0000094u: // integer division by zero
    case 0xC0000095u: // integer overflow
    case 0xC000008Eu: // floating-point division by zero
        return 8;
    default: // the C library's fast fail and any other
        return 6;
    }
}

void wait_until(HANDLE process, std::chrono::milliseconds timeout, Outcome *o) {
    // INFINITE is the largest count; anything longer waits as long as that.
    DWORD limit = INFINITE;
    if (timeout.count() > 0)
        limit = timeout.count() >= static_cast<int64_t>(INFINITE) - 1
                    ? INFINITE - 1
                    : static_cast<DWORD>(timeout.count());
    if (WaitForSingleObject(process, limit) == WAIT_TIMEOUT) {
        TerminateProcess(process, kKilledStatus);
        o->timed_out = true;
        WaitForSingleObject(process, INFINITE);
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return;
    // A crash ends the process with an exception code, never an exit.
    if ((code & 0xF0000000u) == 0xC0000000u) {
        o->signal = crash_signal(code);
        return;
    }
    // Only the low byte of an exit status reaches a parent on Linux.
    o->exit_status = static_cast<int>(code & 0xFFu);
}

} // namespace

std::string os_temp_folder() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::temp_directory_path(ec);
    return ec ? std::string(".") : p.string();
}

std::string os_make_unique_folder(const std::string &stem, std::string *error) {
    std::random_device seed;
    std::mt19937_64 gen((static_cast<uint64_t>(seed()) << 32) ^ seed() ^ GetCurrentProcessId());
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = stem + '.';
        for (int i = 0; i < 6; ++i)
            path += digits[gen() % (sizeof digits - 1)];
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    *error = last_error_text(GetLastError());
    return {};
}

// The process's environment block, which child processes get; the C
// library's copy cannot hold an empty variable.
std::optional<std::string> os_getenv(const char *name) {
    std::string buf(256, '\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableA(name, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) return buf.substr(0, n);
        buf.resize(n);
    }
}

void os_setenv(const char *name, const char *value) {
    // The C library's copy is kept in step for code that reads it; an empty
    // value removes the variable there, so the block gets it afterwards.
    _putenv_s(name, value ? value : "");
    if (value == nullptr || *value == '\0') SetEnvironmentVariableA(name, value);
}

// Windows has only the read-only attribute: a file without the owner's write
// right is made read-only.
bool os_set_mode(const std::string &path, mode_t mode) {
    return _chmod(path.c_str(), (mode & 0200) ? _S_IREAD | _S_IWRITE : _S_IREAD) == 0;
}

void wait_for(pid_t pid, std::chrono::milliseconds timeout, Outcome *o) {
    Handle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                               FALSE, static_cast<DWORD>(pid)));
    if (process.h) wait_until(process.h, timeout, o);
}

Outcome run_program(const std::string &path, const std::vector<std::string> &argv,
                    const RunOptions &options) {
    Outcome o;
    TempDir capture("vdx_run");
    const std::string out_path = capture.file("out"), err_path = capture.file("err");

    const std::string &program_name = argv.empty() ? path : argv[0];
    if (program_name.find('"') != std::string::npos) {
        o.err = "cannot run " + path + ": a quote cannot be part of the program name";
        return o;
    }
    std::string line;
    append_program_name(&line, program_name);
    for (size_t i = 1; i < argv.size(); ++i) {
        line += ' ';
        append_argument(&line, argv[i]);
    }
    std::string block;
    if (options.env) {
        for (const std::string &e : *options.env)
            block.append(e).push_back('\0');
        if (options.env->empty()) block.push_back('\0');
        block.push_back('\0');
    }

    // Input comes from a file too: a child's reads then end at its end, and
    // nothing here waits on a reader.
    std::string in_path = options.stdin_path.empty() ? std::string("NUL") : options.stdin_path;
    if (options.input) {
        in_path = capture.file("in");
        if (!write_file(in_path, *options.input)) {
            o.err = "cannot prepare the run: cannot write " + in_path;
            return o;
        }
    }
    Handle out(open_inheritable(out_path, true)), err(open_inheritable(err_path, true)),
        in(open_inheritable(in_path, false));
    if (!out.h || !err.h || !in.h) {
        o.err = "cannot prepare the run: " + last_error_text(GetLastError());
        return o;
    }

    std::wstring wide_path, wide_line, wide_block, wide_cwd;
    if (!to_utf16(path, &wide_path) || !to_utf16(line, &wide_line) ||
        !to_utf16(block, &wide_block) || !to_utf16(options.cwd, &wide_cwd)) {
        o.err = "cannot run " + path + ": its command line or environment is not valid UTF-8";
        return o;
    }

    // Only these three handles go to the child, whatever else this process
    // has open for inheritance at the time (another test thread's run).
    HANDLE inherit[3] = {in.h, out.h, err.h};
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::string attr_buf(attr_size, '\0');
    auto *attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) ||
        !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                   sizeof inherit, nullptr, nullptr)) {
        o.err = "cannot prepare the run: " + last_error_text(GetLastError());
        return o;
    }
    STARTUPINFOEXW si = {};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.h;
    si.StartupInfo.hStdOutput = out.h;
    si.StartupInfo.hStdError = err.h;
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi = {};

    const auto t0 = std::chrono::steady_clock::now();
    const BOOL made =
        CreateProcessW(wide_path.c_str(), wide_line.data(), nullptr, nullptr, TRUE,
                       EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                       options.env ? wide_block.data() : nullptr,
                       options.cwd.empty() ? nullptr : wide_cwd.c_str(), &si.StartupInfo, &pi);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!made) {
        o.err = "cannot run " + path + ": " + last_error_text(error);
        return o;
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    in.reset();
    out.reset();
    err.reset();
    o.started = true;
    wait_until(process.h, options.timeout, &o);
    o.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    o.out = read_file(out_path);
    o.err = read_file(err_path);
    return o;
}

} // namespace vdx_test
