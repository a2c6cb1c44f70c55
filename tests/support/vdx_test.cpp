// vdx_test.cpp - the helpers the tests share.
#include "vdx_test.h"

#include "vdx_test_os.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace vdx_test {

namespace fs = std::filesystem;

// Takes the folder's stem from an absolute TMPDIR or the system's folder; on POSIX a prefix
// "kvduf" under /tmp becomes /tmp/kvduf.XXXXXX with the X's made unique.
TempDir::TempDir(const std::string &prefix) {
    // An empty TMPDIR means none; a relative one is taken from here, once, so
    // that the folder stays the same when the test changes directory.
    const std::optional<std::string> tmpdir = os_getenv("TMPDIR");
    const fs::path base =
        tmpdir && !tmpdir->empty() ? fs::absolute(*tmpdir) : fs::path(os_temp_folder());
    std::string error;
    path_ = os_make_unique_folder((base / prefix).string(), &error);
    // An empty path means failure, and a test that went on would work relative to its current
    // folder instead.
    if (path_.empty())
        throw std::runtime_error("cannot make a folder in " + base.string() + ": " + error);
}

TempDir::~TempDir() {
    // Errors go to ec rather than out as exceptions, so the destructor never throws.
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (!ec) return;
    // A test may have taken the owner's rights from a folder inside.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        // Links are skipped because fs::permissions follows them and would change a target outside
        // the folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    // Second and last try; a failure now leaves the folder behind silently.
    fs::remove_all(path_, ec);
}

// old_ is read before set, so the destructor can restore it or unset it again when it was nullopt.
ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name), old_(os_getenv(name)) {
    set(value);
}

void ScopedEnv::set(const char *value) {
    os_setenv(name_.c_str(), value);
}

ScopedEnv::~ScopedEnv() {
    set(old_ ? old_->c_str() : nullptr);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing before the check makes a failed flush of buffered bytes count as a failure.
    out.close();
    return !out.fail();
}

bool write_file(const std::string &path, const std::string &bytes, mode_t mode) {
    // The mode is set after writing, so the umask at creation does not limit it; a failed write
    // skips it.
    return write_file(path, bytes) && os_set_mode(path, mode);
}

bool eventually(const std::function<bool()> &cond, std::chrono::milliseconds limit,
                std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // cond is checked before any sleep, so a condition that already holds returns at once, even
    // with a zero limit.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace vdx_test
