// s0service.cpp - vdxmon: registers and controls the Guardian as a service.
// One command word (start, stop or remove) and the optional parameters
// connect and sleep; the instance comes from ZORVAN_SID.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvdu.h"
#include "kvdu_internal.h"
#include "kvduc.h"
#include "kvduf.h"
#include "kvdum.h"
#include "kvdus.h"
#include "kvdver.h"
#include "win.h"
#include "winsvc.h"
#include "rt.h"

namespace {

// The parameter manager reads the sleep default from here.
const int32_t kvdguardssSleep = 10;

constexpr uint32_t kind_word(uint32_t kind) {
    return kind << 16 | 0xFFFFu;
}

} // namespace

const rt_param_def kvdguardpdef[] = {
    {"connect", {}, nullptr, {}, "Carrix Connect Descriptor", kind_word(RT_PARAM_TEXT)},
    {"sleep",
     {},
     &kvdguardssSleep,
     {},
     "The time interval at which the Guardian monitors VDX servers",
     kind_word(RT_PARAM_INT)},
    {"start", {}, nullptr, {}, "Start the Guardian", kind_word(RT_PARAM_SWITCH)},
    {"stop", {}, nullptr, {}, "Stop the Guardian", kind_word(RT_PARAM_SWITCH)},
    {"remove", {}, nullptr, {}, "Remove Guardian From Sevice List", kind_word(RT_PARAM_SWITCH)},
    {},
};

const rt_param_behaviour kvdguardpbeh = {0, 0, kvdversion, &kvdguardversioninfo, 0, 0x92};

char ServiceName[256];
SC_HANDLE schSCManager;
SC_HANDLE schService;

namespace {

constexpr const char kServicePrefix[] = "ZorvanDirectoryService_";
constexpr const char kImageTail[] = "\\bin\\vdxservice.exe";
constexpr size_t kPathSize = 1024;
// The longest instance name: with the prefix it fills the 256-byte service
// name exactly.
constexpr size_t kSidLimit = 232;
constexpr size_t kConnectSize = 512;
constexpr uint32_t kFatal = 0xFFFF;
constexpr int kMaxArgs = 5; // after the program name
constexpr int kUsageFirst = 8716;
constexpr int kUsageLast = 8724;
constexpr DWORD kStartWaitMs = 2000;

// The code for printing: DWORD is 32 bits everywhere, but an unsigned int
// here and an unsigned long on Windows.
unsigned long last_error() {
    return GetLastError();
}

} // namespace

void s0ofcBUsage(const char *program) {
    const char *text = nullptr;
    int32_t status = 0;
    // A failed lookup still hands back a printable text (message 9999 or the
    // fallback sentence), which is printed all the same.
    kvdusgmGetMessage(nullptr, kUsageFirst, &text, &status);
    kvdufpFprintf(nullptr, KVDUF_STDERR, text, RT_FMT_TEXT, program, RT_FMT_END);
    for (int number = kUsageFirst + 1; number <= kUsageLast; ++number) {
        kvdusgmGetMessage(nullptr, number, &text, &status);
        kvdufpFprintf(nullptr, KVDUF_STDERR, text, RT_FMT_END);
    }
}

// 1 when the service was created, 0 when not (the caller reports it).
int InstallService(const char *name, const char *path) {
    schService =
        CreateServiceA(schSCManager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path, nullptr, nullptr, nullptr,
                       nullptr, nullptr);
    if (!schService) return 0;
    printf("ZorvanDirectoryService Created \n");
    CloseServiceHandle(schService);
    return 1;
}

// The operations below report their outcome on the console and return true
// when they did what was asked, for the exit status.
bool RemoveService(const char *name) {
    schService = OpenServiceA(schSCManager, name, SERVICE_ALL_ACCESS);
    if (!schService) {
        printf("Failed to Open ZorvanDirectoryService: (0x%02lx)\n", last_error());
        return false;
    }
    if (DeleteService(schService)) {
        printf("ZorvanDirectoryService removed \n");
        return true;
    }
    printf("Failed to remove ZorvanDirectoryService: (0x%02lx)\n", last_error());
    s0ofcBUsage(name);
    return false;
}

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// A home named from a root. On Windows that is a drive's root ("C:\x") or a
// share ("\\host\x", "\\?\C:\x"); one separator alone ("\x") names the root
// of the current drive, which the service, started elsewhere, may not share.
bool absolute_home(const std::string &home) {
#ifdef _WIN32
    if (home.size() >= 2 && is_separator(home[0]) && is_separator(home[1])) return true;
    return home.size() >= 3 && std::isalpha(static_cast<unsigned char>(home[0])) &&
           home[1] == ':' && is_separator(home[2]);
#else
    return !home.empty() && is_separator(home[0]);
#endif
}

bool has_blank(const std::string &s) {
    return s.find_first_of(" \t") != std::string::npos;
}

// home + "\bin\vdxservice.exe " + instance into path. An image path with a
// blank in it is quoted, or the service manager could run a program named
// by its first word.
enum class ImagePath {
    Built,
    TooLong,
#ifdef _WIN32
    ImageTooLong, // for the service manager, which counts characters
    Expandable,   // the service manager would read %NAME% as a variable
#endif
    Unquotable
};

ImagePath build_image_path(const char *instance, char (&path)[kPathSize]) {
    std::memset(path, 0, sizeof path);
    char home[kPathSize] = {};
    if (!kvdu::home_folder(home, sizeof home)) return ImagePath::TooLong;
    std::string image = home;
    if (!image.empty() && !absolute_home(image)) {
        // The service starts later, from another folder: a relative home
        // must be taken from where this command runs now.
#ifdef _WIN32
        // Also one relative to a drive ("Z:home"), from that drive's
        // current folder, as Windows reads it.
        char full[kPathSize];
        if (win_full_path(home, full, sizeof full) != 0) return ImagePath::TooLong;
        image = full;
#else
        char cwd[kPathSize];
        if (rt_file_current_folder(cwd, sizeof cwd) != 0) return ImagePath::TooLong;
        std::string folder = cwd;
        if (folder.empty() || (folder.back() != kSeparator && folder.back() != '/'))
            folder += kSeparator;
        image = folder + image;
#endif
    }
    image += kImageTail;
#ifdef _WIN32
    // The service manager expands %NAME% in the command it runs, and there
    // is no way to write a % it leaves alone: it would start another image.
    if (image.find('%') != std::string::npos) return ImagePath::Expandable;
    // The service manager starts no image whose path has MAX_PATH characters
    // or more, whatever form it is given in.
    const bool image_fits = win_utf16_units(image.c_str()) < MAX_PATH;
#endif
    if (has_blank(image)) {
        // A quote inside the quoted image would end it early: the service
        // manager would then look for a program that does not exist.
        if (image.find('"') != std::string::npos) return ImagePath::Unquotable;
        image = "\"" + image + "\"";
    }
    std::string full = image + " " + instance;
    if (full.size() + 1 > sizeof path) return ImagePath::TooLong;
#ifdef _WIN32
    if (!image_fits) return ImagePath::ImageTooLong;
#endif
    std::memcpy(path, full.c_str(), full.size() + 1);
    return ImagePath::Built;
}

// The instance name travels in the service's command tail, which the
// service manager splits at blanks and reads quotes in: a name with either,
// or with a control character, would reach the Guardian as another name.
bool instance_fits_command_tail(const char *instance) {
    for (const char *p = instance; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F || c == '"') return false;
#ifdef _WIN32
        // Expanded by the service manager, as in the image path.
        if (c == '%') return false;
#endif
    }
    return true;
}

} // namespace

bool ServiceStart(kvductx *, const char *connect_arg, const char *descriptor, int32_t interval,
                  char **, const char *instance) {
    char path[kPathSize];
    switch (build_image_path(instance, path)) {
    case ImagePath::Built:
        break;
    case ImagePath::TooLong:
        fprintf(stderr,
                "Error : ZORVAN_HOME is too long: the service's executable path must fit in "
                "%zu bytes\n",
                kPathSize - 1);
        return false;
#ifdef _WIN32
    case ImagePath::ImageTooLong:
        fprintf(stderr,
                "Error : ZORVAN_HOME is too long: the service's executable path must be shorter "
                "than %d characters\n",
                MAX_PATH);
        return false;
    case ImagePath::Expandable:
        fprintf(stderr, "Error : ZORVAN_HOME holds a %%: the service manager would read a name "
                        "between two of them as a variable\n");
        return false;
#endif
    case ImagePath::Unquotable:
        fprintf(stderr, "Error : ZORVAN_HOME holds both a blank and a quote: the service's "
                        "executable path cannot carry it\n");
        return false;
    }

    char *interval_text = static_cast<char *>(kvdummMalloc(nullptr, 16));
    if (!interval_text) {
        fprintf(stderr, "Error : out of memory\n");
        return false;
    }
    snprintf(interval_text, 16, "%d", interval);

    bool ok = false;
    schService = OpenServiceA(schSCManager, ServiceName, SERVICE_ALL_ACCESS);
    if (!schService) {
        if (InstallService(ServiceName, path) != 1) {
            fprintf(stderr, "failed to install ZorvanDirectoryService%s: (0x%02lx)\n", ServiceName,
                    last_error());
            kvdumfFree(nullptr, interval_text);
            return false;
        }
        Sleep(kStartWaitMs);
        schService = OpenServiceA(schSCManager, ServiceName, SERVICE_ALL_ACCESS);
        if (!schService) {
            printf("Failed to access ZorvanDirectoryService:(0x%02lx)\n", last_error());
            kvdumfFree(nullptr, interval_text);
            return false;
        }
    }

    const char *args[4] = {connect_arg, descriptor, interval_text, instance};
    if (StartServiceA(schService, 4, args)) {
        printf("ZorvanDirectoryService started \n");
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(schService, &status)) {
            printf("Failed to run ZorvanDirectoryService\n");
        } else {
            ok = true;
            if (status.dwCurrentState == SERVICE_STOPPED ||
                status.dwCurrentState == SERVICE_STOP_PENDING) {
                printf("Failure:ZorvanDirectoryService stopped\n");
                ok = false;
            }
            CloseServiceHandle(schService);
        }
    } else {
        DWORD error = GetLastError();
        if (error == ERROR_SERVICE_ALREADY_RUNNING) {
            printf("ZorvanDirectoryService Already Running\n");
            ok = true;
        } else {
            printf("Failed to start ZorvanDirectoryService: (0x%02lx)\n",
                   static_cast<unsigned long>(error));
        }
    }
    kvdumfFree(nullptr, interval_text);
    return ok;
}

bool ServiceStop() {
    schService = OpenServiceA(schSCManager, ServiceName, SERVICE_ALL_ACCESS);
    if (!schService) {
        printf("Failed to access ZorvanDirectoryService: (0x%02lx)\n", last_error());
        return false;
    }
    SERVICE_STATUS status{};
    if (ControlService(schService, SERVICE_CONTROL_STOP, &status)) {
        printf("Stopped ZorvanDirectoryService\n");
        return true;
    }
    printf("failed to stop ZorvanDirectoryService: (0x%02lx)\n", last_error());
    return false;
}

namespace {

struct CommandWord {
    const char *word;
    const char *dashed;
};
constexpr CommandWord kCommandWords[] = {
    {"start", "-start"}, {"stop", "-stop"}, {"remove", "-remove"}};

// The connect value, or why there is none. A value that is given but does not
// fit the buffer is refused rather than cut into another descriptor.
enum class ConnectRead { Given, Absent, TooLong };

ConnectRead read_connect(kvductx *ctx, int argc, char **argv, char (&value)[kConnectSize]) {
    if (rt_param_get_string(ctx->param_ctx, "connect", value, sizeof value) == 0)
        return ConnectRead::Given;
    std::memset(value, 0, sizeof value);
    size_t total = 1;
    for (int i = 0; i < argc; ++i)
        total += std::strlen(argv[i]);
    std::string probe(total, '\0');
    if (rt_param_get_string(ctx->param_ctx, "connect", probe.data(), probe.size()) == 0)
        return ConnectRead::TooLong;
    return ConnectRead::Absent;
}

// What one run holds, released on every way out in this order: the copies
// in the rewritten vector, the context, the service manager handle.
struct Run {
    kvductx *ctx = nullptr;
    char *args[kMaxArgs + 1] = {};

    Run() = default;
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;
    ~Run() {
        for (char *arg : args)
            if (arg) kvdumfFree(ctx, arg);
        if (ctx) kvdushut(ctx);
        if (schSCManager) CloseServiceHandle(schSCManager);
    }
};

// The command line's work from the context on; returns the exit status.
int run_command(Run &run, int argc, char **argv) {
    if (kvduinit(&run.ctx) != KVDU_OK) {
        run.ctx = nullptr;
        fprintf(stderr, " Context Initialization Error ");
        return 1;
    }
    kvductx *ctx = run.ctx;
    const char *program = argc > 0 && argv[0] ? argv[0] : "vdxmon";
    // The rewritten vector has room for the program name and five arguments.
    if (argc < 2 || argc > kMaxArgs + 1) {
        s0ofcBUsage(program);
        return 1;
    }

    char **args = run.args;
    char command[1024] = {};
    int found[3] = {};
    for (int w = 0; w < 3; ++w) {
        for (int i = 0; i < argc; ++i) {
            if (kvdusicStrcasecmp(ctx, argv[i], kCommandWords[w].word) == 0) {
                snprintf(command, sizeof command, "%s", argv[i]);
                found[w] = 1;
                args[i] = kvdussdStrdup(ctx, kCommandWords[w].dashed);
                break;
            }
        }
    }
    if (command[0] == '\0' || found[0] + found[1] + found[2] > 1) {
        s0ofcBUsage(program);
        return 1;
    }
    for (int i = 0; i < argc; ++i)
        if (!args[i]) args[i] = kvdussdStrdup(ctx, argv[i]);

    if (kvducpcProcessCmdArgs(ctx, &kvdguardpbeh, kvdguardpdef, argc, args) != KVDU_OK) {
        s0ofcBUsage(program);
        return 1;
    }

    char connect_value[kConnectSize] = {};
    char descriptor[1024] = {};
    char connect_arg[1024] = {};
    switch (read_connect(ctx, argc, args, connect_value)) {
    case ConnectRead::Given:
        snprintf(descriptor, sizeof descriptor, "%s", connect_value);
        snprintf(connect_arg, sizeof connect_arg, "connect=%s", connect_value);
        break;
    case ConnectRead::TooLong:
        fprintf(stderr, "Error : the connect value is too long: at most %zu bytes\n",
                kConnectSize - 1);
        return 1;
    case ConnectRead::Absent:
        break;
    }

    char instance[256] = {};
    rt_env_err err{};
    rt_env_get(&err, "ZORVAN_SID", 10, instance, kSidLimit + 1, 0);
    if (err.code == RT_ENV_TOOLONG) {
        fprintf(stderr,
                "Error : ZORVAN_SID is too long: an instance name has at most %zu "
                "bytes\n",
                kSidLimit);
        return 1;
    }
    if (kvdusslStrlen(ctx, instance) == 0) {
        kvdufpFLog(kFatal, "Error : ZORVAN_SID is not set \n", RT_FMT_END);
        kvdufpFLog(kFatal, " set ZORVAN_SID and restart\n", RT_FMT_END);
        kvdufpFLog(kFatal, "Error : Service not started\n", RT_FMT_END);
        return 1;
    }
    if (!instance_fits_command_tail(instance)) {
#ifdef _WIN32
        fprintf(stderr, "Error : ZORVAN_SID may not hold blanks, quotes, percent signs or "
                        "control characters\n");
#else
        fprintf(stderr, "Error : ZORVAN_SID may not hold blanks, quotes or control "
                        "characters\n");
#endif
        return 1;
    }
    // The instance limit keeps the whole name inside the buffer.
    snprintf(ServiceName, sizeof ServiceName, "%s%.*s", kServicePrefix,
             static_cast<int>(sizeof ServiceName - sizeof kServicePrefix), instance);

    // Without a usable sleep value the Guardian gets its documented
    // default interval.
    int32_t interval = kvdguardssSleep;
    if (rt_param_get_int(ctx->param_ctx, "sleep", &interval) != 0) interval = kvdguardssSleep;

    for (char *p = descriptor; *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));

    bool done = false;
    schSCManager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // The word the case-blind search found decides. A second, byte-wise
    // comparison of the word as typed would miss one that search took (the
    // long s of "\u017ftart" folds to "s"), and the run would end with no
    // operation and no message.
    if (found[2])
        done = RemoveService(ServiceName);
    else if (found[0])
        done = ServiceStart(ctx, connect_arg, descriptor, interval, argv, instance);
    else if (found[1])
        done = ServiceStop();
    return done ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
    // The C library's argv has passed through the code page; inside, the
    // arguments are UTF-8 as on Linux.
    argv = win_utf8_argv(&argc);
    if (!argv) {
        fprintf(stderr, "Error : the command line is not valid Unicode\n");
        return 1;
    }
#endif
    skvduzTlsFlag = kvdu::process_wide;
    Run run;
    return run_command(run, argc, argv);
}
