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
constexpr DWORD kStopPendingHintMs = 30000;
constexpr DWORD kStartPendingHintMs = 2000;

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

// A stopped service marked for deletion is gone for every caller; the file
// goes at the next change that meets it.
bool deleted(const Record &rec) {
    return rec.state == RunState::stopped && rec.marked_for_delete;
}

enum class Found { ok, gone, error };

// Loads the record a service handle was opened on, as stored. gone: the
// service was deleted since (or re-created under the same name).
Found load_stored(const SC_HANDLE__ &h, Record *rec, DWORD *error) {
    *error = 0;
    switch (load_record(h.dir, h.file, rec, error)) {
    case LoadResult::ok:
        return rec->id == h.id ? Found::ok : Found::gone;
    case LoadResult::missing:
        return Found::gone;
    case LoadResult::corrupt:
    case LoadResult::failed:
        break;
    }
    return Found::error;
}

// The same as things stand. Never writes: a query must answer on a full or
// read-only disk.
Found load_for_handle(const SC_HANDLE__ &h, Record *rec, DWORD *error) {
    Found found = load_stored(h, rec, error);
    if (found != Found::ok) return found;
    settle_view(rec);
    return deleted(*rec) ? Found::gone : Found::ok;
}

// Settles the record, and when its main process turns out to have ended,
// ends what that process left running in its session: once the record says
// stopped nothing else could reach them.
bool settle_and_sweep(Record *rec) {
    const ProcessId previous = rec->process;
    if (!settle_view(rec)) return false;
    kill_session(previous, false);
    return true;
}

// Loads the record for a call that changes the service, settled and swept.
Found load_for_control(const SC_HANDLE__ &h, Record *rec, DWORD *error) {
    Found found = load_stored(h, rec, error);
    if (found != Found::ok) return found;
    settle_and_sweep(rec);
    return deleted(*rec) ? Found::gone : Found::ok;
}

// Loads the record for a call that deletes the service: 0, or the error
// code. A service marked for deletion takes none.
DWORD load_for_change(const SC_HANDLE__ &h, Record *rec) {
    DWORD err = 0;
    switch (load_for_control(h, rec, &err)) {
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
    case RunState::start_pending:
        st->dwCurrentState = SERVICE_START_PENDING;
        st->dwWaitHint = kStartPendingHintMs;
        break;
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

namespace scm {

bool settle_view(Record *rec) {
    if (rec->state == RunState::stopped || process_alive(rec->process)) return false;
    rec->exit_code = rec->state == RunState::stop_pending ? 0 : kErrorProcessAborted;
    rec->state = RunState::stopped;
    rec->process = ProcessId{};
    return true;
}

} // namespace scm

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
    if (DWORD e = scan_database(m.dir, &entries, true)) return fail_handle(e);
    std::vector<const Record *> live;
    for (ScanEntry &entry : entries) {
        if (!entry.readable) {
            if (entry.file == file) return fail_handle(kErrorInvalidData);
            continue; // reported by the scan; its names are unknown
        }
        settle_view(&entry.record);
        if (deleted(entry.record)) {
            if (DWORD e = remove_record(m.dir, entry.file)) return fail_handle(e);
            continue;
        }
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
    settle_view(&rec);
    if (deleted(rec)) return fail_handle(ERROR_SERVICE_DOES_NOT_EXIST);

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
    DWORD err = 0;
    switch (load_stored(h, &rec, &err)) {
    case Found::ok:
        break;
    case Found::gone:
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    case Found::error:
        return fail(err);
    }
    // Children a crashed service left in its session go before a new start.
    settle_and_sweep(&rec);
    if (rec.marked_for_delete) return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (rec.start_type == SERVICE_DISABLED) return fail(ERROR_SERVICE_DISABLED);
    if (rec.state != RunState::stopped) return fail(ERROR_SERVICE_ALREADY_RUNNING);

    CommandLine cmd;
    if (!split_binary_path(rec.binary_path, &cmd)) return fail(ERROR_FILE_NOT_FOUND);
    // A service receives its own name first, then the start arguments.
    std::vector<std::string> service_argv{rec.name};
    for (DWORD i = 0; i < argc; ++i)
        service_argv.emplace_back(argv[i]);

    // The record names the process before the process may run the image:
    // whenever this call dies, the database knows what it may have started.
    GatedProcess gp;
    if (DWORD e = spawn_gated(cmd, service_argv, &gp)) return fail(e);
    Record starting = rec;
    starting.state = RunState::start_pending;
    starting.process = gp.proc;
    starting.exit_code = 0;
    if (DWORD e = store_record(h.dir, h.file, starting)) {
        abandon_gated(&gp);
        return fail(e);
    }
    if (store_stop_record(h.dir, h.file, starting) != 0) drop_stop_record(h.dir, h.file);
    if (DWORD e = open_gate(&gp)) {
        // It never ran: the service is as it was.
        drop_stop_record(h.dir, h.file);
        store_record(h.dir, h.file, rec);
        return fail(e);
    }

    // Others see START_PENDING while the service comes up.
    lock.release();
    const Report report = await_report(&gp, start_timeout_ms());
    if (report == Report::silent || report == Report::garbled) kill_now(gp.proc);
    // A main process that ended takes its session with it: nothing would
    // track what it left.
    if (report == Report::ended || report == Report::ended_connected) kill_session(gp.proc, false);

    DWORD outcome = 0;
    Record done = starting;
    switch (report) {
    case Report::running:
        done.state = RunState::running;
        break;
    case Report::pending:
        break;
    case Report::ended_connected:
        settle_view(&done);
        break;
    case Report::ended:
        // It never connected to the service manager: for the caller that is
        // a start that timed out, however soon the process ended.
        settle_view(&done);
        done.exit_code = kErrorRequestTimeout;
        outcome = kErrorRequestTimeout;
        break;
    case Report::silent:
    case Report::garbled:
        done.state = RunState::stopped;
        done.process = ProcessId{};
        done.exit_code = kErrorRequestTimeout;
        outcome = kErrorRequestTimeout;
        break;
    }
    if (lock.acquire(h.dir) == 0) {
        // Only while the record still names this start: a stop or a delete
        // may have come in meanwhile.
        Record now;
        DWORD ignored = 0;
        if (load_stored(h, &now, &ignored) == Found::ok && now.state == RunState::start_pending &&
            now.process.pid == gp.proc.pid && now.process.start_ticks == gp.proc.start_ticks) {
            done.marked_for_delete = now.marked_for_delete;
            if (done.state == RunState::stopped) drop_stop_record(h.dir, h.file);
            if (deleted(done)) {
                remove_record(h.dir, h.file);
            } else if (done.state != RunState::start_pending) {
                DWORD e = store_record(h.dir, h.file, done);
                if (e != 0 && done.state == RunState::running) {
                    // A start that cannot be recorded is taken back, so the
                    // database never says less than what runs.
                    kill_now(gp.proc);
                    drop_stop_record(h.dir, h.file);
                    store_record(h.dir, h.file, rec);
                    return fail(e);
                }
            }
        }
    }
    if (outcome != 0) return fail(outcome);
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
    switch (load_for_control(h, &rec, &err)) {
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

    const ProcessId proc = rec.process;
    if (rec.state == RunState::stop_pending) {
        // An earlier stop was not obeyed, or its caller died before it
        // could insist: this one does.
        lock.release();
        kill_now(proc);
    } else {
        // A start-pending service is stopped too: its starter may have died,
        // and nothing else could ever reach it.
        if (!signal_stop(proc)) {
            // It ended between the check and the signal.
            settle_and_sweep(&rec);
            fill_status(deleted(rec) ? nullptr : &rec, status);
            return fail(ERROR_SERVICE_NOT_ACTIVE);
        }
        // The stop has taken effect whether or not it can be written down;
        // the prepared record needs no free space, so a full disk still
        // keeps the exit code of a stop that was asked for.
        rec.state = RunState::stop_pending;
        if (!commit_stop_record(h.dir, h.file, rec)) {
            store_record(h.dir, h.file, rec);
            drop_stop_record(h.dir, h.file);
        }
        lock.release();
        // A main process that does not end within the bound is killed with
        // its whole session.
        if (!wait_gone(proc, static_cast<int>(stop_timeout_ms()))) kill_now(proc);
    }

    fill_status(&rec, status);
    if (!process_alive(proc)) {
        // What the main process left behind in its session goes with it.
        kill_session(proc, false);
        Record stopped = rec;
        settle_view(&stopped);
        fill_status(&stopped, status);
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
    if (store_stop_record(h.dir, h.file, rec) != 0) drop_stop_record(h.dir, h.file);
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
