// vdxsc.cpp - shows what the service database holds, as an administrator
// of the real platform sees it with its service control tool:
//   vdxsc query [NAME]   state of every service, or of one
//   vdxsc qc NAME        its settings
// It reads the same database as the service calls, under the same lock,
// and never writes a record.
#include "scm_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// Text from the database as it may safely reach a terminal: a name with a
// newline would forge lines of the listing, an escape sequence would drive
// the terminal. Controls and bytes that are no UTF-8 show as \n, \t, \r or
// \xHH; printable UTF-8 passes as it is.
std::string shown(const std::string &text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    auto escape = [&out](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            if (c == '\n')
                out += "\\n";
            else if (c == '\t')
                out += "\\t";
            else if (c == '\r')
                out += "\\r";
            else if (c < 0x20 || c == 0x7f)
                escape(c);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A well-formed sequence of a code point past the C1 controls.
        size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
        unsigned long cp = len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xc0) == 0x80;
            cp = cp << 6 | (p[i + k] & 0x3f);
        }
        const unsigned long least[] = {0, 0, 0xa0, 0x800, 0x10000};
        ok = ok && cp >= least[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            escape(c);
            ++i;
        }
    }
    return out;
}

void print_status(const Record &rec) {
    printf("SERVICE_NAME: %s\n", shown(rec.name).c_str());
    printf("        DISPLAY_NAME       : %s\n", shown(rec.display_name).c_str());
    printf("        TYPE               : %x  %s\n", rec.type, type_name(rec.type).c_str());
    printf("        STATE              : %s\n", state_name(rec.state));
    printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", rec.exit_code, rec.exit_code);
    printf("        PID                : %ld\n", rec.process.pid);
    printf("        MARKED_FOR_DELETE  : %s\n", rec.marked_for_delete ? "TRUE" : "FALSE");
}

void print_config(const Record &rec) {
    printf("SERVICE_NAME: %s\n", shown(rec.name).c_str());
    printf("        TYPE               : %x  %s\n", rec.type, type_name(rec.type).c_str());
    printf("        START_TYPE         : %u   %s\n", rec.start_type,
           start_type_name(rec.start_type));
    printf("        ERROR_CONTROL      : %u   %s\n", rec.error_control,
           error_control_name(rec.error_control));
    printf("        BINARY_PATH_NAME   : %s\n", shown(rec.binary_path).c_str());
    printf("        DISPLAY_NAME       : %s\n", shown(rec.display_name).c_str());
    printf("        SERVICE_START_NAME : %s\n", shown(rec.account).c_str());
}

int usage() {
    fprintf(stderr, "usage: vdxsc query [NAME]\n       vdxsc qc NAME\n");
    return 1;
}

// The record of one service as things stand; false with a message when
// there is none.
bool find(const std::string &dir, const char *name, Record *rec) {
    DWORD err = 0;
    if (!valid_service_name(name)) {
        fprintf(stderr, "vdxsc: invalid service name %s (0x%x)\n", shown(name).c_str(),
                ERROR_INVALID_NAME);
        return false;
    }
    LoadResult r = load_record(dir, record_file_name(name), rec, &err);
    if (r == LoadResult::ok) {
        settle_view(rec);
        if (!(rec->state == RunState::stopped && rec->marked_for_delete)) return true;
        r = LoadResult::missing;
    }
    if (r == LoadResult::missing) {
        fprintf(stderr, "vdxsc: no service named %s (0x%x)\n", shown(name).c_str(),
                ERROR_SERVICE_DOES_NOT_EXIST);
    } else {
        fprintf(stderr, "vdxsc: cannot read the service %s: (0x%x)\n", shown(name).c_str(), err);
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
        const char *env = getenv("SCM_DATABASE_DIR");
        const std::string named =
            dir.empty()
                ? env != nullptr && env[0] != '\0' ? std::string(env) : default_database_path()
                : dir;
        fprintf(stderr, "vdxsc: cannot open the service database %s: (0x%x)\n",
                shown(named).c_str(), err);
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
    // A reader writes nothing, not even the sweep of left-over temporaries.
    if (DWORD e = scan_database(dir, &entries, false)) {
        fprintf(stderr, "vdxsc: cannot read the service database %s: (0x%x)\n", shown(dir).c_str(),
                e);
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
