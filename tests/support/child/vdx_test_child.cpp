// vdx_test_child.cpp - a program for the runner's own tests, the same on
// every system. Its arguments are steps, done in order:
//   args A...  prints each remaining argument as [A] on a line of its own
//   cat        copies standard input to standard output
//   env NAME   prints the variable's value, or (unset)
//   cwd        prints the current folder
//   out TEXT   prints TEXT;  err TEXT  the same on standard error
//   sleep MS   waits MS milliseconds
//   await PATH waits (ten seconds at most) for the file PATH to exist
//   spawn S... starts this program again with the steps S... and does not
//              wait for it; the copy keeps this one's standard streams
//   crash A    writes through the address A (0: a null pointer)
//   exit N     ends with status N
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

bool spawn(int argc, char **argv, int from) {
#ifdef _WIN32
    char self[MAX_PATH];
    if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) return false;
    // The steps are words and paths, without quotes or a final backslash.
    std::string line = "vdx_test_child";
    for (int i = from; i < argc; ++i)
        line += std::string(" \"") + argv[i] + '"';
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
#else
    (void)argc; // argv ends with a null pointer
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        argv[from - 1] = argv[0];
        execv("/proc/self/exe", argv + from - 1);
        _exit(127);
    }
    return true;
#endif
}

// An address the compiler cannot see is null, so the write is really done.
void *address_of(const char *text) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(std::strtoull(text, nullptr, 10)));
}

} // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
    // Byte for byte, as on POSIX.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const char *operand = i + 1 < argc ? argv[i + 1] : "";
        if (step == "args") {
            for (++i; i < argc; ++i)
                std::printf("[%s]\n", argv[i]);
        } else if (step == "cat") {
            int c;
            while ((c = std::getchar()) != EOF)
                std::putchar(c);
        } else if (step == "env") {
            const char *value = std::getenv(operand);
            std::printf("%s\n", value ? value : "(unset)");
            ++i;
        } else if (step == "cwd") {
            std::printf("%s\n", std::filesystem::current_path().string().c_str());
        } else if (step == "out" || step == "err") {
            std::fprintf(step == "out" ? stdout : stderr, "%s\n", operand);
            ++i;
        } else if (step == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(operand)));
            ++i;
        } else if (step == "await") {
            for (int waited = 0; waited < 10000 && !std::filesystem::exists(operand); waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ++i;
        } else if (step == "spawn") {
            std::fflush(nullptr);
            return spawn(argc, argv, i + 1) ? 0 : 126;
        } else if (step == "crash") {
            std::fflush(nullptr);
            *static_cast<volatile int *>(address_of(operand)) = 1;
            return 125;
        } else if (step == "exit") {
            std::fflush(nullptr);
            return std::atoi(operand);
        } else {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
