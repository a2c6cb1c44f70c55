// kvdver.cpp - the version banner of the controller.
#include "kvdver.h"

#include <cstring>
#include <iterator>

#include "client.h"
#include "kvdu.h"
#include "rt.h"

const kvdguardversion kvdguardversioninfo = {0, 0x09200100u, 0, {2, 0, 0}};

const char *const kvdverpnames[] = {"vdxldapd",  "vdxrepld", "ldap toolkit client",
                                    "vdxctl",    "vdxmon",   "vdxpasswd",
                                    "massamend", "ldifemit", "seedmaker"};

namespace {
constexpr size_t kBannerSize = 512;
constexpr int kStdErr = 2; // third of the file system's standard files
} // namespace

int kvdverstring(const kvdguardversion *rec, char *buf, size_t size) {
    std::memset(buf, 0, size);
    if (rec->name_index < 0 || static_cast<size_t>(rec->name_index) >= std::size(kvdverpnames))
        return 0;
    return client_version_banner(kvdverpnames[rec->name_index], rec->release, rec->status, buf,
                                 size);
}

int kvdversion(const void *arg) {
    if (!arg) return 1;
    char banner[kBannerSize];
    int len = kvdverstring(static_cast<const kvdguardversion *>(arg), banner, sizeof banner);
    kvductx *ctx = kvduizgcGetContext();
    if (!ctx) return 0;
    // The formatter reports the banner's whole length even when it had to
    // cut it to the buffer.
    if (len > static_cast<int>(sizeof banner) - 1) len = static_cast<int>(sizeof banner) - 1;
    if (len > 0) rt_file_write(ctx->file_ctx, rt_file_std(ctx->file_ctx, kStdErr), banner, len);
    ctx->state = KVDU_STATE_BANNER;
    return 0;
}
