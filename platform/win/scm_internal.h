/* scm_internal.h - the pieces behind the service control manager calls: the
 * on-disk service database (scm_db.cpp), the records it holds
 * (scm_record.cpp) and the service processes (scm_proc.cpp). Private to
 * platform/ and its tests. */
#ifndef VDX_SCM_INTERNAL_H
#define VDX_SCM_INTERNAL_H

#include "win_internal.h"
#include "winsvc.h"

#include <string>
#include <string_view>
#include <vector>

namespace scm {

/* Codes the database layer can produce beyond those win.h names. */
constexpr DWORD kErrorInvalidData = 13; /* a record that does not parse */
using win::kErrorDiskFull;
using win::kErrorWriteFault;
constexpr DWORD kErrorProcessAborted = 1067; /* service ended without being asked */
constexpr DWORD kErrorRequestTimeout = 1053; /* service never reported in */

constexpr size_t kMaxNameLength = 256;
constexpr size_t kMaxBinaryPathLength = 32767;
constexpr DWORD kMaxStartArgs = 1024;
constexpr size_t kMaxStartArgLength = 1023;

enum class RunState { stopped, start_pending, running, stop_pending };

/* Identity of a started service process. start_ticks is field 22 of
 * /proc/<pid>/stat and boot_id the kernel's boot identifier: together with
 * the pid they name one process, so a recycled pid never passes for it. */
struct ProcessId {
    long pid = 0;
    unsigned long long start_ticks = 0;
    std::string boot_id;
    /* Random for every start, in the service's environment as
     * VDX_SERVICE_INSTANCE, and the real uid it was started as: a process
     * is of this start's session only if it carries both. Empty / -1 in
     * records written before there were tokens: such a start owns no
     * process but its main one. */
    std::string token;
    long uid = -1;
};

struct Record {
    std::string id; /* random, new for every creation of the name */
    std::string name;
    std::string display_name;
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD start_type = SERVICE_DEMAND_START;
    DWORD error_control = SERVICE_ERROR_NORMAL;
    std::string binary_path;
    std::string account;
    RunState state = RunState::stopped;
    ProcessId process;
    DWORD exit_code = 0;
    bool marked_for_delete = false;
};

/* scm_record.cpp */
bool valid_service_name(const char *name) noexcept;
std::string fold_case(std::string_view text);
bool same_name(std::string_view a, std::string_view b) noexcept;
/* File name of a service's record: the lower-cased name plus ".svc" when that
 * is short and made of plain characters, else "~" and the SHA-256 of the
 * lower-cased name in hex, so any legal name maps to one legal file name. */
std::string record_file_name(std::string_view name);
std::string format_record(const Record &rec);
bool parse_record(std::string_view text, Record *rec);
std::string new_record_id();

/* scm_db.cpp. Functions returning DWORD give 0 or a GetLastError code. */
using win::errno_to_error;
/* The folder used when SCM_DATABASE_DIR is not set: the machine's for root,
 * else the caller's own under XDG_STATE_HOME or HOME; empty when unknown. */
std::string default_database_path();
/* The database folder from SCM_DATABASE_DIR or the default; created private
 * to the caller when missing, refused with 5 when someone else owns it or
 * anyone but its owner may write to it, or when a folder above it is neither
 * root's nor the owner's, or others may write to it without the sticky bit.
 * Refusals are named on standard error. */
DWORD database_dir(std::string *dir);
DWORD sync_dir(const std::string &dir);

/* Exclusive lock of one database, released on destruction or process death. */
class DatabaseLock {
  public:
    DatabaseLock() = default;
    DatabaseLock(const DatabaseLock &) = delete;
    DatabaseLock &operator=(const DatabaseLock &) = delete;
    ~DatabaseLock();
    DWORD acquire(const std::string &dir);
    /* When the claims could be trusted at acquire and the folder changed
     * meanwhile, the stamp is taken again: the changes were this holder's. */
    void release() noexcept;
    /* Whether the claims can be trusted (see load_claim): every display name
     * that differs from its service's name had its claim when the stamp in
     * the lock file was taken, and the folder has not changed since but
     * under the lock of a holder that found it so. A database of an older
     * version has no stamp; one whose folder anyone changed by hand (a claim
     * or record removed, a record copied in) or whose lock file was removed
     * no longer matches it. */
    bool indexed() const noexcept { return indexed_; }
    /* Stamps the folder as it is now: its claims are complete. */
    DWORD mark_indexed();
    /* Leaves the stamp unmatched, also past release(): a scan found the
     * claims incomplete, or could not read every record to know. */
    void forget_index() noexcept;

  private:
    int fd_ = -1;
    std::string dir_;
    bool indexed_ = false;
    char stamp_[96] = {}; /* as the lock file held it at acquire */
};

enum class LoadResult { ok, missing, corrupt, failed };
/* A record must be a regular file of the folder's owner; anything else (a
 * symlink, a FIFO, a folder, a file planted by another user) is reported and
 * counts as corrupt, without being followed or waited on. */
LoadResult load_record(const std::string &dir, const std::string &file, Record *rec, DWORD *error);
/* Replaces the record atomically: temporary file, fsync, rename, fsync of the
 * folder. On failure, whatever step failed, the previous record (or none) is
 * in place as it was. */
DWORD store_record(const std::string &dir, const std::string &file, const Record &rec);
/* Removes the record and, when the claim on its display name names it, that
 * claim (and the record's stop record): a claim never outlives its record but
 * by a crash. On failure the record is in place as it was. */
DWORD remove_record(const std::string &dir, const std::string &file, const Record &rec);
/* The record a stop of a running service will need, written while the
 * service starts: renaming it into place needs no free space, so a stop on a
 * full disk is still recorded as asked for. */
DWORD store_stop_record(const std::string &dir, const std::string &file, const Record &rec);
/* Puts the prepared stop record of rec into place; false when there is none
 * for this very process. */
bool commit_stop_record(const std::string &dir, const std::string &file, const Record &rec);
void drop_stop_record(const std::string &dir, const std::string &file) noexcept;
/* A display name that differs from its service's name is claimed by a file
 * named after it (as a record file is, with ".name" for ".svc") that names
 * the owner's record file, so a new name is checked against the others
 * without reading every record. A claim whose owner is live and has that
 * display name proves the name taken; any other claim proves nothing.
 * foreign: the claim is not a regular file of the folder's owner (a folder,
 * a symlink, another user's file), named on standard error; it counts as
 * corrupt and can be neither used nor replaced. */
std::string claim_file_name(std::string_view display_name);
bool needs_claim(const Record &rec) noexcept;
LoadResult load_claim(const std::string &dir, const std::string &claim, std::string *owner,
                      DWORD *error, bool *foreign = nullptr);
DWORD store_claim(const std::string &dir, const std::string &claim, const std::string &owner);
void drop_claim(const std::string &dir, const std::string &claim) noexcept;

struct ScanEntry {
    std::string file;
    bool readable = false;
    Record record;
};
/* Every record of the database, and in claims (when given) the names of the
 * claim files. With sweep it also deletes temporary files that writers
 * killed mid-write left behind, which is safe only under the lock; a reader
 * that must write nothing passes false. */
DWORD scan_database(const std::string &dir, std::vector<ScanEntry> *entries, bool sweep,
                    std::vector<std::string> *claims = nullptr);

/* scm_proc.cpp */
struct CommandLine {
    std::string image;
    std::vector<std::string> args; /* the command tail, split */
};
/* Reads a binary path the safe way: a quoted image path, or an unquoted one
 * up to the first blank; "\" in the image stands for "/". False when there
 * is no image or its quote is not closed. */
bool split_binary_path(std::string_view binary_path, CommandLine *cmd);
/* A service process between its creation and its first report. */
struct GatedProcess {
    ProcessId proc;
    int gate = -1;    /* writing one byte lets it run the image */
    int failure = -1; /* the exec's errno, or end of file once it ran */
    int channel = -1; /* what the service reports */
};
/* Forks the service process, detached in a session of its own, and holds it
 * at a gate before the image runs: it ends on its own if the caller dies
 * before opening the gate, so a process the database does not name never
 * runs the service's code. The service argument vector travels in
 * VDX_SERVICE_ARGC / VDX_SERVICE_ARG<n>, the report channel is the
 * descriptor named by VDX_SERVICE_CHANNEL. */
DWORD spawn_gated(const CommandLine &cmd, const std::vector<std::string> &service_argv,
                  GatedProcess *gp);
/* Lets the image run: 0, ERROR_FILE_NOT_FOUND when it cannot be executed, or
 * another code when the gate could not be opened (the process then ends). */
DWORD open_gate(GatedProcess *gp);
/* Gives the process up before it runs the image. */
void abandon_gated(GatedProcess *gp) noexcept;

enum class Report {
    running,         /* reported RUNNING */
    pending,         /* reported in, RUNNING not yet within the wait */
    ended_connected, /* reported in, then ended */
    ended,           /* ended before reporting in */
    silent,          /* still running, never reported in within the wait */
    garbled,         /* reported something that is no state */
};
/* Waits up to ms milliseconds for the service's reports; closes the channel. */
Report await_report(GatedProcess *gp, long ms);
/* How long StartServiceA waits for a service to report in: 30 s, or
 * SCM_START_TIMEOUT_MS milliseconds when that is set. */
long start_timeout_ms();

bool process_alive(const ProcessId &proc) noexcept;
/* Sends SIGTERM to the process, then to the rest of its session; false when
 * the process is already gone. */
bool signal_stop(const ProcessId &proc) noexcept;
/* SIGKILL for whatever still runs in the session of proc once proc ended,
 * or for all of it with its main process when main is true. */
void kill_session(const ProcessId &proc, bool main) noexcept;
/* Ends the whole session at once and waits for the main process. */
void kill_now(const ProcessId &proc) noexcept;
/* How long a stop waits for the main process before it kills the whole
 * session: 20 s, or SCM_STOP_TIMEOUT_MS milliseconds when that is set. */
long stop_timeout_ms();
/* Waits up to ms milliseconds for the process to end; true once it has. */
bool wait_gone(const ProcessId &proc, int ms) noexcept;

/* scm_api.cpp */
/* The record as things stand, without writing it: a service whose process
 * ended reads stopped, with exit code 0 when a stop was asked for and 1067
 * otherwise. True when something changed. */
bool settle_view(Record *rec);

} // namespace scm

#endif
