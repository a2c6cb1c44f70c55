// vdx_test.h - what the tests share: a temporary folder that removes itself,
// a scoped environment variable, whole-file reads and writes, polling for a
// condition, a latch for threads, and a runner for built programs.
#ifndef VDX_TEST_VDX_TEST_H
#define VDX_TEST_VDX_TEST_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

namespace vdx_test {

// A new folder in the temporary folder (TMPDIR; without it /tmp, or the
// system's temporary folder on Windows), removed
// with all it holds when the object goes. Throws when it cannot be made, so
// that the test fails there rather than on an empty path.
class TempDir {
  public:
    explicit TempDir(const std::string &prefix = "vdx_test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Sets (value) or unsets (null) a variable of this process's environment
// and puts the old value back, or unsets it again, when the object goes. An
// empty value is a value on Windows too: the variable stays in the block
// that programs started from here and the runtime read.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value);
    ScopedEnv(const char *name, const std::string &value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    // Changes the value again; the old value kept is still the first one.
    void set(const char *value);
    void set(const std::string &value) { set(value.c_str()); }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::string &path);

// Replaces a file's content with bytes; false when it cannot be written. The
// second form also gives the file mode (whatever the umask); on Windows only
// the owner's write right counts, as the read-only attribute.
bool write_file(const std::string &path, const std::string &bytes);
bool write_file(const std::string &path, const std::string &bytes, mode_t mode);

// Other processes' progress can only be polled: true once cond holds, false
// when it still does not at the deadline.
bool eventually(const std::function<bool()> &cond,
                std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(10));

// A gate for threads with std::latch's calls; tests use it instead of
// std::latch and std::atomic::wait. The C++ library of the Windows build
// (libstdc++ 12 without a futex) looks at the value before it takes the lock
// it sleeps under, and wakes sleepers without that lock: a count_down between
// a waiter's look and its sleep is lost, and the waiter sleeps for ever. Here
// both happen under one mutex. Counting down past zero leaves it open.
class Latch {
  public:
    explicit Latch(std::ptrdiff_t count) : count_(count) {}
    Latch(const Latch &) = delete;
    Latch &operator=(const Latch &) = delete;
    void count_down(std::ptrdiff_t n = 1) {
        std::lock_guard<std::mutex> hold(mutex_);
        count_ = count_ > n ? count_ - n : 0;
        if (count_ == 0) open_.notify_all();
    }
    bool try_wait() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return count_ == 0;
    }
    void wait() const {
        // The other threads are mostly about to arrive: a short spin spares
        // the sleep and the wake-up, which cost much more under Wine.
        for (int spin = 0; spin < 64; ++spin) {
            if (try_wait()) return;
            std::this_thread::yield();
        }
        std::unique_lock<std::mutex> hold(mutex_);
        open_.wait(hold, [this] { return count_ == 0; });
    }
    void arrive_and_wait(std::ptrdiff_t n = 1) {
        count_down(n);
        wait();
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable open_;
    std::ptrdiff_t count_;
};

struct RunOptions {
    // The whole environment of the program; without it, this process's.
    std::optional<std::vector<std::string>> env;
    // Standard input: these bytes (through a pipe; from a file on Windows),
    // else the file stdin_path, else the null device.
    std::optional<std::string> input;
    std::string stdin_path;
    // The folder it starts in; empty: this process's.
    std::string cwd;
    // Killed (SIGKILL; on Windows ended with status 137) when it has not
    // ended by then; zero: no limit.
    std::chrono::milliseconds timeout{0};
};

struct Outcome {
    bool started = false;   // false: it could not be run (see err)
    bool timed_out = false; // killed at the timeout
    // -1 when it did not exit normally; else the low byte of its exit code
    // (exit(-1) reads 255, as on Linux).
    int exit_status = -1;
    // The signal that ended it, if one did. On Windows a crash (an exception
    // code 0xC...) reads as the signal Linux would have sent: 11 for an
    // access violation or stack overflow, 4 for an illegal instruction, 8 for
    // an arithmetic fault, 6 otherwise. abort() there is a plain exit with 3.
    int signal = 0;
    std::string out, err;
    std::chrono::milliseconds elapsed{0};
    // The exit status, or 128 + the signal, as a shell would report it;
    // -1 when it did not run.
    int status() const { return signal ? 128 + signal : exit_status; }
};

// Runs the program at path with the argument vector argv (argv[0] is the
// name it sees), no shell between; standard output and error go to files
// so that processes it leaves behind cannot hold the capture open. On
// Windows the vector becomes a command line quoted so that the C runtime's
// start-up code splits it back into the same arguments. There, a quote in
// argv[0] is refused (started false: the runtime cannot read one back), the
// whole line is limited to 32767 characters (longer vectors do not start),
// a relative path is found from this process's folder, not options.cwd,
// and a timeout longer than 49 days waits that long only.
Outcome run_program(const std::string &path, const std::vector<std::string> &argv,
                    const RunOptions &options = {});

// Waits for the child pid to end, killed (SIGKILL; status 137 on Windows)
// when it has not ended within timeout (zero: no limit); fills in o's ending.
void wait_for(pid_t pid, std::chrono::milliseconds timeout, Outcome *o);

} // namespace vdx_test

#endif
