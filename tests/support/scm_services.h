// scm_services.h - service processes for the tests of the service manager
// and of the programs above it: an image that reports in and runs until
// stopped, and the end of whatever a test's database still runs.
#ifndef VDX_TESTS_SCM_SERVICES_H
#define VDX_TESTS_SCM_SERVICES_H

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scm_internal.h"
#include "vdx_test.h"

namespace scm_test {

// A service image that reports RUNNING on the manager's channel and runs
// until stopped; false when it cannot be written.
inline bool write_runner(const std::string &path) {
    return vdx_test::write_file(path, "#!/bin/sh\necho RUNNING >&3\nexec sleep 30\n", 0755);
}

// Ends every process the database at db names as running. Only folders of
// our own can hold our services; locking any other would write into it.
inline void stop_all(const std::string &db) {
    struct stat st {};
    if (stat(db.c_str(), &st) != 0 || st.st_uid != geteuid()) return;
    std::vector<scm::ScanEntry> entries;
    scm::DatabaseLock lock;
    if (lock.acquire(db) == 0 && scm::scan_database(db, &entries, true) == 0) {
        lock.release();
        for (const scm::ScanEntry &e : entries)
            if (e.readable && e.record.state != scm::RunState::stopped)
                scm::kill_now(e.record.process);
    }
}

} // namespace scm_test

#endif
