// vdxservice_win.cpp - stand-in for the Guardian's service executable as a
// Windows service. It records the argument vector its service main receives,
// then writes a heartbeat to its log every `sleep` seconds until the service
// control manager sends the stop control.
//
// Command tail: the instance name. Home: two folders above this image
// (<home>\bin\vdxservice.exe). The third start argument after the service
// name is the interval in seconds. It reports START_PENDING as soon as its
// service main runs, RUNNING once its log is open, STOPPED when it ends.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <ctime>
#include <string>
#include <vector>

#include "rt_utf16.h"
#include "vdxservice.h"

namespace {

using namespace vdxservice;

constexpr DWORD kStartWaitHintMs = 2000;
constexpr DWORD kStopWaitHintMs = 5000;
// Exit status of a service that could not do its work, reported with
// ERROR_SERVICE_SPECIFIC_ERROR.
constexpr DWORD kFailed = 1;

struct Service {
    std::string instance;
    SERVICE_STATUS_HANDLE status_handle = nullptr;
    HANDLE stop_event = nullptr;
    DWORD check_point = 0;
};
Service service;

void report(DWORD state, DWORD specific_exit = 0) {
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    s.dwWin32ExitCode = specific_exit != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    s.dwServiceSpecificExitCode = specific_exit;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    s.dwCheckPoint = pending ? ++service.check_point : 0;
    s.dwWaitHint = state == SERVICE_START_PENDING  ? kStartWaitHintMs
                   : state == SERVICE_STOP_PENDING ? kStopWaitHintMs
                                                   : 0;
    SetServiceStatus(service.status_handle, &s);
}

DWORD WINAPI control_handler(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
        report(SERVICE_STOP_PENDING);
        SetEvent(service.stop_event);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

std::string home_dir() {
    std::vector<wchar_t> image(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, image.data(), static_cast<DWORD>(image.size()));
        if (n == 0) return {};
        if (n < image.size()) {
            std::string path;
            if (!rt_utf16_to_utf8(image.data(), n, &path)) return {};
            return home_from_image(path, "\\/");
        }
        if (image.size() >= 32768) return {};
        image.resize(image.size() * 2);
    }
}

std::string timestamp() {
    time_t now = time(nullptr);
    tm local{};
    localtime_s(&local, &now);
    return stamp(local);
}

// Files by their UTF-8 path; the home and the instance name can make it
// longer than the plain wide calls take. Binary, so the files hold the same
// bytes as on Linux.
FILE *open_file(const std::string &path, const wchar_t *mode) {
    std::wstring wide;
    return rt_utf16_path(path.c_str(), &wide) ? _wfopen(wide.c_str(), mode) : nullptr;
}

bool write_file(const std::string &path, const std::string &text) {
    FILE *f = open_file(path, L"wb");
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && written;
}

void append(FILE *log, const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), log);
    std::fflush(log);
}

void make_dir(const std::string &path) {
    std::wstring wide;
    if (rt_utf16_path(path.c_str(), &wide)) CreateDirectoryW(wide.c_str(), nullptr);
}

void make_dirs(const std::string &path) {
    for (size_t cut = path.find_first_of("\\/", 1); cut != std::string::npos;
         cut = path.find_first_of("\\/", cut + 1))
        make_dir(path.substr(0, cut));
    make_dir(path);
}

bool move_into_place(const std::string &from, const std::string &to) {
    std::wstring wide_from, wide_to;
    return rt_utf16_path(from.c_str(), &wide_from) && rt_utf16_path(to.c_str(), &wide_to) &&
           MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The service's work; 0 when it stopped as asked, kFailed when it could not
// start, which the caller reports as the service's own exit code.
DWORD run(const std::vector<std::string> &args) {
    const std::string home = home_dir();
    if (home.empty()) return kFailed;
    const std::string logs = log_dir(home, '\\');
    make_dirs(logs);

    // Written aside and moved into place, so a reader never sees it half done.
    const std::string args_path = args_file(logs, '\\', service.instance);
    const std::string args_temp = args_path + ".tmp";
    if (!write_file(args_temp, args_listing(args)) || !move_into_place(args_temp, args_path))
        return kFailed;

    FILE *log = open_file(log_file(logs, '\\', service.instance), L"ab");
    if (!log) return kFailed;
    report(SERVICE_RUNNING);
    const long interval = sleep_seconds(args);
    append(log, started_line(timestamp(), service.instance, interval));
    for (;;) {
        append(log, heartbeat_line(timestamp(), service.instance));
        if (WaitForSingleObject(service.stop_event, static_cast<DWORD>(interval) * 1000) !=
            WAIT_TIMEOUT)
            break;
    }
    append(log, stopped_line(timestamp(), service.instance));
    std::fclose(log);
    return 0;
}

void WINAPI service_main(DWORD argc, LPWSTR *argv) {
    const wchar_t *name = argc > 0 && argv[0] ? argv[0] : L"";
    service.status_handle = RegisterServiceCtrlHandlerExW(name, control_handler, nullptr);
    if (!service.status_handle) return;
    report(SERVICE_START_PENDING);
    service.stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!service.stop_event) {
        report(SERVICE_STOPPED, kFailed);
        return;
    }
    // The arguments as UTF-8, as the Linux service gets them.
    std::vector<std::string> args(argc);
    for (DWORD i = 0; i < argc; ++i) {
        if (argv[i] && !rt_utf16_to_utf8(argv[i], std::wcslen(argv[i]), &args[i])) {
            report(SERVICE_STOPPED, kFailed);
            return;
        }
    }
    report(SERVICE_STOPPED, run(args));
}

} // namespace

// The wide entry: the instance name comes as the service manager has it.
int wmain(int argc, wchar_t **argv) {
    std::string instance;
    if (argc < 2 || !rt_utf16_to_utf8(argv[1], std::wcslen(argv[1]), &instance) ||
        !valid_instance(instance.c_str())) {
        std::fprintf(stderr, "vdxservice: instance name missing or not a plain name\n");
        return 1;
    }
    service.instance = instance;
    wchar_t own_name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{own_name, service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        std::fprintf(stderr,
                     "vdxservice: runs only as a service started by the service control "
                     "manager (error %lu)\n",
                     GetLastError());
        return 1;
    }
    return 0;
}
