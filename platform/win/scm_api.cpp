// scm_api.cpp - the service control manager calls on top of the service
// database and the service processes. Every call that reads or changes a
// record holds the database lock for the whole read-check-write.
#include "scm_internal.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_set>

struct SC_HANDLE__ {
    bool manager = false;
    DWORD access = 0;
    std::string dir;
    std::string file; // service handles: the record file ...
    std::string id;   // ... and the creation it was opened on
};

namespace {

using namespace scm;

constexpr DWORD kServiceInterrogate = 4;
constexpr DWORD kServiceAccessInterrogate = 0x80;
constexpr DWORD kStopWaitMs = 1000;
constexpr DWORD kStopPendingHintMs = 30000;

// Handles are checked against the live set before use, so a closed or
// made-up handle is refused with 6 rather than dereferenced.
std::mutex handles_mutex;
std::unordered_set<SC_HANDLE> handles;

SC_HANDLE new_handle(SC_HANDLE__ h) {
    SC_HANDLE p = new (std::nothrow) SC_HANDLE__(std::move(h));
    if (p == nullptr) return nullptr;
    std::lock_guard<std::mutex> g(handles_mutex);
    handles.insert(p);
    return p;
}

bool get_handle(SC_HANDLE h, bool manager, SC_HANDLE__ *out) {
    std::lock_guard<std::mutex> g(handles_mutex);
    if (h == nullptr || handles.count(h) == 0 || h->manager != manager) return false;
    *out = *h;
    return true;
}

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

SC_HANDLE fail_handle(DWORD code) {
    SetLastError(code);
    return nullptr;
}

BOOL succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

enum class Settled { kept, removed };

// Brings a record in line with the truth: a process that has ended makes
// the service stopped, and a stopped service marked for deletion goes.
DWORD settle(const std::string &dir, const std::string &file, Record *rec, Settled *out) {
    *out = Settled::kept;
    bool changed = false;
    if (rec->state != RunState::stopped && !process_alive(rec->process)) {
        rec->exit_code = rec->state == RunState::stop_pending ? 0 : kErrorProcessAborted;
        rec->state = RunState::stopped;
        rec->process = ProcessId{};
        changed = true;
    }
    if (rec->state == RunState::stopped && rec->marked_for_delete) {
        *out = Settled::removed;
        return remove_record(dir, file);
    }
    return changed ? store_record(dir, file, *rec) : 0;
}

enum class Found { ok, gone, error };

// Loads and settles the record a service handle was opened on. gone: the
// service was deleted since (or re-created under the same name).
Found load_for_handle(const SC_HANDLE__ &h, Record *rec, DWORD *error) {
    *error = 0;
    switch (load_record(h.dir, h.file, rec, error)) {
    case LoadResult::ok:
        break;
    case LoadResult::missing:
        return Found::gone;
    case LoadResult::corrupt:
    case LoadResult::failed:
        return Found::error;
    }
    if (rec->id != h.id) return Found::gone;
    Settled s;
    if (DWORD e = settle(h.dir, h.file, rec, &s)) {
        *error = e;
        return Found::error;
    }
    return s == Settled::removed ? Found::gone : Found::ok;
}

// Loads the record for a call that starts or deletes the service: 0, or the
// error code. A service marked for deletion takes neither.
DWORD load_for_change(const SC_HANDLE__ &h, Record *rec) {
    DWORD err = 0;
    switch (load_for_handle(h, rec, &err)) {
    case Found::ok:
        return rec->marked_for_delete ? ERROR_SERVICE_MARKED_FOR_DELETE : 0;
    case Found::gone:
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    case Found::error:
        break;
    }
    return err;
}

void fill_status(const Record *rec, SERVICE_STATUS *st) {
    RunState state = rec != nullptr ? rec->state : RunState::stopped;
    *st = SERVICE_STATUS{};
    st->dwServiceType = rec != nullptr ? rec->type : SERVICE_WIN32_OWN_PROCESS;
    switch (state) {
    case RunState::running:
        st->dwCurrentState = SERVICE_RUNNING;
        st->dwControlsAccepted = SERVICE_ACCEPT_STOP;
        break;
    case RunState::stop_pending:
        st->dwCurrentState = SERVICE_STOP_PENDING;
        st->dwCheckPoint = 1;
        st->dwWaitHint = kStopPendingHintMs;
        break;
    case RunState::stopped:
        st->dwCurrentState = SERVICE_STOPPED;
        st->dwWin32ExitCode = rec != nullptr ? rec->exit_code : 0;
        break;
    }
}

bool valid_display_name(const char *display) {
    return display == nullptr || strnlen(display, kMaxNameLength + 1) <= kMaxNameLength;
}

bool valid_service_type(DWORD type) {
    DWORD base = type & ~0x100u; // the interactive flag may accompany either kind
    return base == SERVICE_WIN32_OWN_PROCESS || base == 0x20u;
}

} // namespace

extern "C" SC_HANDLE OpenSCManagerA(const char *machine, const char *database, DWORD access) {
    if (machine != nullptr && machine[0] != '\0')
        return fail_handle(ERROR_INVALID_PARAMETER); // only the local machine is served
    if (database != nullptr && !same_name(database, "ServicesActive"))
        return fail_handle(ERROR_DATABASE_DOES_NOT_EXIST);
    SC_HANDLE__ h;
    h.manager = true;
    h.access = access | SC_MANAGER_CONNECT;
    if (DWORD e = database_dir(&h.dir)) return fail_handle(e);
    DatabaseLock lock;
    if (DWORD e = lock.acquire(h.dir)) return fail_handle(e);
    SC_HANDLE p = new_handle(std::move(h));
    if (p == nullptr) return fail_handle(ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(ERROR_SUCCESS);
    return p;
}

namespace {

// A handle on the service record `file` of the database in `dir`, as
// CreateServiceA and OpenServiceA give it.
SC_HANDLE service_handle(DWORD access, const std::string &dir, const std::string &file,
                         const std::string &id) {
    SC_HANDLE__ h;
    h.access = access;
    h.dir = dir;
    h.file = file;
    h.id = id;
    SC_HANDLE p = new_handle(std::move(h));
    if (p == nullptr) return fail_handle(ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(ERROR_SUCCESS);
    return p;
}

} // namespace

extern "C" SC_HANDLE CreateServiceA(SC_HANDLE manager, const char *name, const char *display_name,
                                    DWORD access, DWORD type, DWORD start_type, DWORD error_control,
                                    const char *binary_path, const char *load_order_group,
                                    DWORD *tag_id, const char *dependencies, const char *account,
                                    const char *password) {
    (void)load_order_group;
    (void)password; // LocalSystem and the stand-in's processes need none
    SC_HANDLE__ m;
    if (!get_handle(manager, true, &m)) return fail_handle(ERROR_INVALID_HANDLE);
    if ((m.access & SC_MANAGER_CREATE_SERVICE) == 0) return fail_handle(ERROR_ACCESS_DENIED);
    if (!valid_service_name(name) || !valid_display_name(display_name))
        return fail_handle(ERROR_INVALID_NAME);
    if (!valid_service_type(type) || start_type < 2 || start_type > SERVICE_DISABLED ||
        error_control > 3 || binary_path == nullptr || binary_path[0] == '\0' ||
        strnlen(binary_path, kMaxBinaryPathLength + 1) > kMaxBinaryPathLength)
        return fail_handle(ERROR_INVALID_PARAMETER);
    if (dependencies != nullptr && dependencies[0] != '\0')
        return fail_handle(ERROR_INVALID_PARAMETER); // dependencies are not supported
    if (tag_id != nullptr) *tag_id = 0;

    Record rec;
    rec.name = name;
    rec.display_name = display_name != nullptr && display_name[0] != '\0' ? display_name : name;
    rec.type = type;
    rec.start_type = start_type;
    rec.error_control = error_control;
    rec.binary_path = binary_path;
    rec.account = account != nullptr && account[0] != '\0' ? account : "LocalSystem";
    rec.id = new_record_id();
    std::string file = record_file_name(name);

    DatabaseLock lock;
    if (DWORD e = lock.acquire(m.dir)) return fail_handle(e);
    std::vector<ScanEntry> entries;
    if (DWORD e = scan_database(m.dir, &entries)) return fail_handle(e);
    std::vector<const Record *> live;
    for (ScanEntry &entry : entries) {
        if (!entry.readable) {
            if (entry.file == file) return fail_handle(kErrorInvalidData);
            continue; // reported by the scan; its names are unknown
        }
        Settled s;
        if (DWORD e = settle(m.dir, entry.file, &entry.record, &s)) return fail_handle(e);
        if (s == Settled::removed) continue;
        if (entry.file == file)
            return fail_handle(entry.record.marked_for_delete ? ERROR_SERVICE_MARKED_FOR_DELETE
                                                              : ERROR_SERVICE_EXISTS);
        live.push_back(&entry.record);
    }
    // Names and display names share one name space.
    for (const Record *other : live)
        if (same_name(other->name, rec.display_name) ||
            same_name(other->display_name, rec.display_name) ||
            same_name(other->display_name, rec.name))
            return fail_handle(ERROR_DUPLICATE_SERVICE_NAME);
    if (DWORD e = store_record(m.dir, file, rec)) return fail_handle(e);

    return service_handle(access, m.dir, file, rec.id);
}

extern "C" SC_HANDLE OpenServiceA(SC_HANDLE manager, const char *name, DWORD access) {
    SC_HANDLE__ m;
    if (!get_handle(manager, true, &m)) return fail_handle(ERROR_INVALID_HANDLE);
    if (!valid_service_name(name)) return fail_handle(ERROR_INVALID_NAME);
    std::string file = record_file_name(name);
    DatabaseLock lock;
    if (DWORD e = lock.acquire(m.dir)) return fail_handle(e);
    Record rec;
    DWORD err = 0;
    switch (load_record(m.dir, file, &rec, &err)) {
    case LoadResult::ok:
        break;
    case LoadResult::missing:
        return fail_handle(ERROR_SERVICE_DOES_NOT_EXIST);
    case LoadResult::corrupt:
    case LoadResult::failed:
        return fail_handle(err);
    }
    Settled s;
    if (DWORD e = settle(m.dir, file, &rec, &s)) return fail_handle(e);
    if (s == Settled::removed) return fail_handle(ERROR_SERVICE_DOES_NOT_EXIST);

    return service_handle(access, m.dir, file, rec.id);
}

extern "C" BOOL StartServiceA(SC_HANDLE service, DWORD argc, const char **argv) {
    SC_HANDLE__ h;
    if (!get_handle(service, false, &h)) return fail(ERROR_INVALID_HANDLE);
    if ((h.access & SERVICE_START) == 0) return fail(ERROR_ACCESS_DENIED);
    if ((argc > 0 && argv == nullptr) || argc > kMaxStartArgs) return fail(ERROR_INVALID_PARAMETER);
    for (DWORD i = 0; i < argc; ++i)
        if (argv[i] == nullptr || strnlen(argv[i], kMaxStartArgLength + 1) > kMaxStartArgLength)
            return fail(ERROR_INVALID_PARAMETER);

    DatabaseLock lock;
    if (DWORD e = lock.acquire(h.dir)) return fail(e);
    Record rec;
    if (DWORD e = load_for_change(h, &rec)) return fail(e);
    if (rec.start_type == SERVICE_DISABLED) return fail(ERROR_SERVICE_DISABLED);
    if (rec.state != RunState::stopped) return fail(ERROR_SERVICE_ALREADY_RUNNING);

    CommandLine cmd;
    if (!split_binary_path(rec.binary_path, &cmd)) return fail(ERROR_FILE_NOT_FOUND);
    // A service receives its own name first, then the start arguments.
    std::vector<std::string> service_argv{rec.name};
    for (DWORD i = 0; i < argc; ++i)
        service_argv.emplace_back(argv[i]);
    ProcessId proc;
    if (DWORD e = spawn_service(cmd, service_argv, &proc)) return fail(e);
    rec.state = RunState::running;
    rec.process = proc;
    rec.exit_code = 0;
    if (DWORD e = store_record(h.dir, h.file, rec)) {
        // A service the database does not know about could never be
        // stopped through it: take the start back.
        kill_now(proc);
        return fail(e);
    }
    return succeed();
}

extern "C" BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS *status) {
    SC_HANDLE__ h;
    if (!get_handle(service, false, &h)) return fail(ERROR_INVALID_HANDLE);
    if ((h.access & SERVICE_QUERY_STATUS) == 0) return fail(ERROR_ACCESS_DENIED);
    if (status == nullptr) return fail(ERROR_INVALID_PARAMETER);
    DatabaseLock lock;
    if (DWORD e = lock.acquire(h.dir)) return fail(e);
    Record rec;
    DWORD err = 0;
    switch (load_for_handle(h, &rec, &err)) {
    case Found::ok:
        fill_status(&rec, status);
        break;
    case Found::gone:
        fill_status(nullptr, status); // deleted, hence not running
        break;
    case Found::error:
        return fail(err);
    }
    return succeed();
}

extern "C" BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS *status) {
    SC_HANDLE__ h;
    if (!get_handle(service, false, &h)) return fail(ERROR_INVALID_HANDLE);
    bool known = control == SERVICE_CONTROL_STOP || (control >= 2 && control <= 10) ||
                 (control >= 128 && control <= 255);
    if (!known || status == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (control == SERVICE_CONTROL_STOP && (h.access & SERVICE_STOP) == 0)
        return fail(ERROR_ACCESS_DENIED);
    if (control == kServiceInterrogate && (h.access & kServiceAccessInterrogate) == 0)
        return fail(ERROR_ACCESS_DENIED);

    DatabaseLock lock;
    if (DWORD e = lock.acquire(h.dir)) return fail(e);
    Record rec;
    DWORD err = 0;
    switch (load_for_handle(h, &rec, &err)) {
    case Found::ok:
        break;
    case Found::gone:
        fill_status(nullptr, status);
        return fail(ERROR_SERVICE_NOT_ACTIVE);
    case Found::error:
        return fail(err);
    }
    fill_status(&rec, status);
    if (rec.state == RunState::stopped) return fail(ERROR_SERVICE_NOT_ACTIVE);
    if (control == kServiceInterrogate) return succeed();
    if (control != SERVICE_CONTROL_STOP)
        return fail(ERROR_INVALID_SERVICE_CONTROL); // the stand-in accepts stop only
    if (rec.state == RunState::stop_pending) return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

    if (!signal_stop(rec.process)) {
        // It ended between the check and the signal.
        Settled s;
        settle(h.dir, h.file, &rec, &s);
        fill_status(s == Settled::removed ? nullptr : &rec, status);
        return fail(ERROR_SERVICE_NOT_ACTIVE);
    }
    rec.state = RunState::stop_pending;
    if (DWORD e = store_record(h.dir, h.file, rec)) return fail(e);
    lock.release();

    // Most services end promptly on SIGTERM; waiting a moment lets the
    // caller see the final state instead of a pending one.
    ProcessId proc = rec.process;
    fill_status(&rec, status);
    if (wait_gone(proc, kStopWaitMs) && lock.acquire(h.dir) == 0) {
        Record now;
        if (load_for_handle(h, &now, &err) == Found::ok)
            fill_status(&now, status);
        else
            fill_status(nullptr, status);
    }
    return succeed();
}

extern "C" BOOL DeleteService(SC_HANDLE service) {
    SC_HANDLE__ h;
    if (!get_handle(service, false, &h)) return fail(ERROR_INVALID_HANDLE);
    if ((h.access & SERVICE_DELETE) == 0) return fail(ERROR_ACCESS_DENIED);
    DatabaseLock lock;
    if (DWORD e = lock.acquire(h.dir)) return fail(e);
    Record rec;
    if (DWORD e = load_for_change(h, &rec)) return fail(e);
    if (rec.state == RunState::stopped) {
        if (DWORD e = remove_record(h.dir, h.file)) return fail(e);
        return succeed();
    }
    // A running service keeps its record until it stops.
    rec.marked_for_delete = true;
    if (DWORD e = store_record(h.dir, h.file, rec)) return fail(e);
    return succeed();
}

extern "C" BOOL CloseServiceHandle(SC_HANDLE handle) {
    {
        std::lock_guard<std::mutex> g(handles_mutex);
        if (handle == nullptr || handles.erase(handle) == 0) return fail(ERROR_INVALID_HANDLE);
    }
    delete handle;
    return succeed();
}
