// vdxsc.cpp - shows what the service database holds, as an administrator
// of the real platform sees it with its service control tool:
//   vdxsc query [NAME]   state of every service, or of one
//   vdxsc qc NAME        its settings
// It reads the same database as the service calls, under the same lock,
// and never writes a record.
#include "scm_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace scm;

const char *state_name(RunState s) {
    switch (s) {
    case RunState::start_pending:
        return "2  START_PENDING";
    case RunState::running:
        return "4  RUNNING";
    case RunState::stop_pending:
        return "3  STOP_PENDING";
    case RunState::stopped:
        break;
    }
    return "1  STOPPED";
}

std::string type_name(DWORD type) {
    std::string out;
    switch (type & ~0x100u) {
    case 0x10:
        out = "WIN32_OWN_PROCESS";
        break;
    case 0x20:
        out = "WIN32_SHARE_PROCESS";
        break;
    default:
        out = "UNKNOWN";
        break;
    }
    if (type & 0x100u) out += " (INTERACTIVE)";
    return out;
}

const char *start_type_name(DWORD start) {
    switch (start) {
    case 2:
        return "AUTO_START";
    case 3:
        return "DEMAND_START";
    case 4:
        return "DISABLED";
    default:
        return "UNKNOWN";
    }
}

const char *error_control_name(DWORD control) {
    switch (control) {
    case 0:
        return "IGNORE";
    case 1:
        return "NORMAL";
    case 2:
        return "SEVERE";
    case 3:
        return "CRITICAL";
    default:
        return "UNKNOWN";
    }
}

void print_status(const Record &rec) {
    printf("SERVICE_NAME: %s\n", rec.name.c_str());
    printf("        DISPLAY_NAME       : %s\n", rec.display_name.c_str());
    printf("        TYPE               : %x  %s\n", rec.type, type_name(rec.type).c_str());
    printf("        STATE              : %s\n", state_name(rec.state));
    printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", rec.exit_code, rec.exit_code);
    printf("        PID                : %ld\n", rec.process.pid);
    printf("        MARKED_FOR_DELETE  : %s\n", rec.marked_for_delete ? "TRUE" : "FALSE");
}

void print_config(const Record &rec) {
    printf("SERVICE_NAME: %s\n", rec.name.c_str());
    printf("        TYPE               : %x  %s\n", rec.type, type_name(rec.type).c_str());
    printf("        START_TYPE         : %u   %s\n", rec.start_type,
           start_type_name(rec.start_type));
    printf("        ERROR_CONTROL      : %u   %s\n", rec.error_control,
           error_control_name(rec.error_control));
    printf("        BINARY_PATH_NAME   : %s\n", rec.binary_path.c_str());
    printf("        DISPLAY_NAME       : %s\n", rec.display_name.c_str());
    printf("        SERVICE_START_NAME : %s\n", rec.account.c_str());
}

int usage() {
    fprintf(stderr, "usage: vdxsc query [NAME]\n       vdxsc qc NAME\n");
    return 1;
}

// The record of one service as things stand; false with a message when
// there is none.
bool find(const std::string &dir, const char *name, Record *rec) {
    DWORD err = 0;
    LoadResult r = LoadResult::missing;
    if (valid_service_name(name)) r = load_record(dir, record_file_name(name), rec, &err);
    if (r == LoadResult::ok) {
        settle_view(rec);
        if (!(rec->state == RunState::stopped && rec->marked_for_delete)) return true;
        r = LoadResult::missing;
    }
    if (r == LoadResult::missing) {
        fprintf(stderr, "vdxsc: no service named %s (0x%x)\n", name, ERROR_SERVICE_DOES_NOT_EXIST);
    } else {
        fprintf(stderr, "vdxsc: cannot read the service %s: (0x%x)\n", name, err);
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) return usage();
    const bool query = strcmp(argv[1], "query") == 0;
    const bool config = strcmp(argv[1], "qc") == 0;
    if (!(query || (config && argc == 3))) return usage();

    std::string dir;
    DatabaseLock lock;
    DWORD err = database_dir(&dir);
    if (err == 0) err = lock.acquire(dir);
    if (err != 0) {
        fprintf(stderr, "vdxsc: cannot open the service database: (0x%x)\n", err);
        return 1;
    }
    if (argc == 3) {
        Record rec;
        if (!find(dir, argv[2], &rec)) return 1;
        if (query)
            print_status(rec);
        else
            print_config(rec);
        return 0;
    }
    std::vector<ScanEntry> entries;
    if (DWORD e = scan_database(dir, &entries)) {
        fprintf(stderr, "vdxsc: cannot read the service database: (0x%x)\n", e);
        return 1;
    }
    std::vector<Record> records;
    for (ScanEntry &e : entries) {
        if (!e.readable) continue; // named on standard error by the scan
        settle_view(&e.record);
        if (e.record.state == RunState::stopped && e.record.marked_for_delete) continue;
        records.push_back(std::move(e.record));
    }
    std::sort(records.begin(), records.end(), [](const Record &a, const Record &b) {
        return fold_case(a.name) < fold_case(b.name);
    });
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0) printf("\n");
        print_status(records[i]);
    }
    return 0;
}
