// console_run.cpp - runs a program in this console and, once it has ended,
// reports what it left behind: "exit=<code in hex> echo=<0|1>", the echo
// bit of the console's input mode. Ctrl+C ends the program run, not this.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// A handler of its own (not Ctrl+C ignored, which the program would inherit).
BOOL WINAPI keep_running(DWORD) {
    return TRUE;
}

} // namespace

int main() {
    SetConsoleCtrlHandler(keep_running, TRUE);
    // The command line after this program's own name.
    const char *line = GetCommandLineA();
    bool quoted = false;
    for (; *line != '\0' && (quoted || (*line != ' ' && *line != '\t')); ++line)
        if (*line == '"') quoted = !quoted;
    while (*line == ' ' || *line == '\t')
        ++line;
    std::string command = line;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi)) {
        std::printf("cannot run: %lu\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    DWORD mode = 0;
    GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
    std::printf("exit=%lx echo=%d\n", static_cast<unsigned long>(code),
                (mode & ENABLE_ECHO_INPUT) != 0);
    return 0;
}
