// scm_api.cpp - the service control manager calls on top of the service
// database and the service processes. Every call that reads or changes a
// record holds the database lock for the whole read-check-write.
#include "scm_internal.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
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

// A service deleted while it ran is gone once its process has ended: the
// call that finds it so removes its record, with its claim and stop record.
// One that cannot (a read-only disk) answers the same, and the next call
// tries again. True when the service is gone.
bool remove_if_deleted(const std::string &dir, const std::string &file, const Record &rec) {
    if (!deleted(rec)) return false;
    (void)remove_record(dir, file, rec);
    return true;
}

// The record as things stand, for the calls that only look. A deleted
// service whose process ended goes as for the others, and what that process
// left in its session goes first: nothing could reach it once the record is
// gone. True when the service is gone.
bool settle_looking(const std::string &dir, const std::string &file, Record *rec) {
    const ProcessId ran = rec->process;
    settle_view(rec);
    if (!deleted(*rec)) return false;
    kill_session(ran, false);
    return remove_if_deleted(dir, file, *rec);
}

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

// The same as things stand. Writes nothing but the removal of a deleted
// service's record, and answers the same when that fails: a query must
// answer on a full or read-only disk.
Found load_for_handle(const SC_HANDLE__ &h, Record *rec, DWORD *error) {
    Found found = load_stored(h, rec, error);
    if (found != Found::ok) return found;
    return settle_looking(h.dir, h.file, rec) ? Found::gone : Found::ok;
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
    return remove_if_deleted(h.dir, h.file, *rec) ? Found::gone : Found::ok;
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

enum class Met {
    none,    /* no record */
    corrupt, /* a record that cannot be read */
    gone,    /* a service gone for every caller; its file went on the way */
    live,
};

// Loads the record in file for the checks of a creation; a service that is
// gone for every caller loses its file, and its claim, on the way.
DWORD meet(const std::string &dir, const std::string &file, Record *rec, Met *met) {
    *met = Met::none;
    DWORD err = 0;
    switch (load_record(dir, file, rec, &err)) {
    case LoadResult::missing:
        return 0;
    case LoadResult::corrupt:
        *met = Met::corrupt;
        return 0;
    case LoadResult::failed:
        return err;
    case LoadResult::ok:
        break;
    }
    const ProcessId ran = rec->process;
    settle_view(rec);
    if (deleted(*rec)) {
        *met = Met::gone;
        kill_session(ran, false); // nothing could reach it once the record is gone
        return remove_record(dir, file, *rec);
    }
    *met = Met::live;
    return 0;
}

DWORD refuse_existing(const Record &existing) {
    return existing.marked_for_delete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
}

// The checks of a creation through the records its names lead to: its own
// record file, the record of a service named like its display name, and the
// owners of the claims on its name and display name. Names and display
// names share one name space. This holds only while the claims can be
// trusted (the caller's lock says so): a missing claim then means no other
// service has that display name. A claim proves a name taken only when its
// owner is live and has that display name, and free again when its owner
// was gone (its claim went with it); a claim that names a missing,
// unreadable or differently named record, or that cannot be read, shows
// that the claims are not what they should be: doubtful, and the caller
// checks by scanning.
DWORD check_by_claims(const std::string &dir, const Record &rec, const std::string &file,
                      bool *doubtful) {
    Record other;
    Met met = Met::none;
    if (DWORD e = meet(dir, file, &other, &met)) return e;
    if (met == Met::corrupt) return kErrorInvalidData;
    if (met == Met::live) return refuse_existing(other);
    if (needs_claim(rec)) {
        // An unreadable record's names are unknown; it blocks only its own.
        if (DWORD e = meet(dir, record_file_name(rec.display_name), &other, &met)) return e;
        if (met == Met::live) return ERROR_DUPLICATE_SERVICE_NAME;
    }
    for (const std::string *name : {&rec.display_name, &rec.name}) {
        if (name == &rec.name && !needs_claim(rec)) break;
        std::string owner;
        DWORD err = 0;
        bool foreign = false;
        switch (load_claim(dir, claim_file_name(*name), &owner, &err, &foreign)) {
        case LoadResult::missing:
            continue;
        case LoadResult::corrupt:
            // One this creation would have to replace cannot be: refused as
            // its own record would be.
            if (foreign && name == &rec.display_name && needs_claim(rec)) return kErrorInvalidData;
            *doubtful = true;
            return 0;
        case LoadResult::failed:
            return err;
        case LoadResult::ok:
            break;
        }
        if (DWORD e = meet(dir, owner, &other, &met)) return e;
        const bool holder = same_name(other.display_name, *name);
        if (met == Met::live && holder) return ERROR_DUPLICATE_SERVICE_NAME;
        if (met == Met::gone && holder) continue;
        *doubtful = true;
        return 0;
    }
    return 0;
}

// The same checks by reading every record, for a database whose claims
// cannot be trusted. On the way every display name gets its claim again and
// claims that prove nothing go; complete: every record was read and every
// display name has its claim, so the claims can be trusted from now on.
DWORD check_by_scan(const std::string &dir, const Record &rec, const std::string &file,
                    bool *complete) {
    *complete = false;
    std::vector<ScanEntry> entries;
    std::vector<std::string> claims;
    if (DWORD e = scan_database(dir, &entries, true, &claims)) return e;
    bool all_read = true;
    std::vector<const ScanEntry *> live;
    for (ScanEntry &entry : entries) {
        if (!entry.readable) {
            if (entry.file == file) return kErrorInvalidData;
            // Reported by the scan; its display name is unknown, so it may
            // be one that has no claim.
            all_read = false;
            continue;
        }
        const ProcessId ran = entry.record.process;
        settle_view(&entry.record);
        if (deleted(entry.record)) {
            kill_session(ran, false);
            if (DWORD e = remove_record(dir, entry.file, entry.record)) return e;
            continue;
        }
        if (entry.file == file) return refuse_existing(entry.record);
        live.push_back(&entry);
    }
    for (const ScanEntry *other : live)
        if (same_name(other->record.name, rec.display_name) ||
            same_name(other->record.display_name, rec.display_name) ||
            same_name(other->record.display_name, rec.name))
            return ERROR_DUPLICATE_SERVICE_NAME;
    // A claim that cannot be written (or a display name two services share
    // already) leaves the claims incomplete, which costs the next creation
    // a scan; the creation itself needs none of them.
    bool all_claimed = true;
    std::set<std::string> kept;
    for (const ScanEntry *other : live) {
        if (!needs_claim(other->record)) continue;
        const std::string claim = claim_file_name(other->record.display_name);
        std::string owner;
        DWORD err = 0;
        bool foreign = false;
        if (!kept.insert(claim).second) {
            all_claimed = false;
            continue;
        }
        if (load_claim(dir, claim, &owner, &err, &foreign) == LoadResult::ok &&
            owner == other->file)
            continue;
        // What sits there instead of a claim is not ours to replace.
        if (foreign || store_claim(dir, claim, other->file) != 0) all_claimed = false;
    }
    for (const std::string &claim : claims) {
        if (kept.count(claim) != 0) continue;
        std::string owner;
        DWORD err = 0;
        bool foreign = false;
        if (load_claim(dir, claim, &owner, &err, &foreign) != LoadResult::missing && !foreign)
            drop_claim(dir, claim);
    }
    *complete = all_read && all_claimed;
    return 0;
}

// A claim this creation has to write, where something it may not replace
// sits (a folder, a link, another user's file): refused as its own record
// would be, before anything is written.
bool claim_blocked(const std::string &dir, const std::string &claim) {
    std::string owner;
    DWORD err = 0;
    bool foreign = false;
    return load_claim(dir, claim, &owner, &err, &foreign) == LoadResult::corrupt && foreign;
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
    const bool claims = needs_claim(rec);
    const std::string claim = claims ? claim_file_name(rec.display_name) : std::string();
    bool doubtful = !lock.indexed(), complete = false;
    if (!doubtful) {
        if (DWORD e = check_by_claims(m.dir, rec, file, &doubtful)) return fail_handle(e);
    }
    if (doubtful) {
        const DWORD e = check_by_scan(m.dir, rec, file, &complete);
        // Claims a scan could not complete stay untrusted, whatever this
        // creation does next: the next one scans again.
        if (!complete) lock.forget_index();
        if (e != 0) return fail_handle(e);
        if (claims && claim_blocked(m.dir, claim)) return fail_handle(kErrorInvalidData);
    }
    // The claim goes first: a record on disk without it would let a later
    // creation take its display name.
    if (claims) {
        if (DWORD e = store_claim(m.dir, claim, file)) return fail_handle(e);
    }
    if (DWORD e = store_record(m.dir, file, rec)) {
        // The record is not there; its claim goes once that is on disk.
        if (claims && sync_dir(m.dir) == 0) drop_claim(m.dir, claim);
        return fail_handle(e);
    }
    // Without the mark the next creation scans again.
    if (complete) (void)lock.mark_indexed();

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
    if (settle_looking(m.dir, file, &rec)) return fail_handle(ERROR_SERVICE_DOES_NOT_EXIST);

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
    remove_if_deleted(h.dir, h.file, rec);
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
                remove_record(h.dir, h.file, done);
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
            fill_status(remove_if_deleted(h.dir, h.file, rec) ? nullptr : &rec, status);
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
        // A deleted service goes now that it ended, if its record still
        // names this run.
        Record now;
        DWORD ignored = 0;
        if (rec.marked_for_delete && lock.acquire(h.dir) == 0 &&
            load_stored(h, &now, &ignored) == Found::ok) {
            settle_view(&now);
            remove_if_deleted(h.dir, h.file, now);
        }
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
        if (DWORD e = remove_record(h.dir, h.file, rec)) return fail(e);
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
