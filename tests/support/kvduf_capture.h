// kvduf_capture.h - test helpers for files and logging: the log target a
// context chose, and capture of a standard stream into a file through dup2
// so that what went to the console can be read back byte for byte.
#ifndef VDX_TEST_KVDUF_CAPTURE_H
#define VDX_TEST_KVDUF_CAPTURE_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kvdu.h"
#include "kvdum.h"
#include "rt.h"
#include "vdx_test.h"

namespace kvduf_test {

// Closes and releases whatever log target the context chose, so that the
// next message chooses again.
inline void forget_log(kvductx *ctx) {
    if (ctx->log_name) {
        rt_file_close(ctx->file_ctx, ctx->log_file);
        rt_file_free_name(ctx->file_ctx, ctx->log_name);
        rt_file_free_path(ctx->file_ctx, ctx->log_path);
    }
    if (ctx->log_stamp) kvdumfFree(ctx, ctx->log_stamp);
    ctx->log_file = nullptr;
    ctx->log_name = nullptr;
    ctx->log_path = nullptr;
    ctx->log_stamp = nullptr;
}

// Sends fd (1 or 2, with its stdio stream) into a temporary file until
// finish() hands back what was written.
class Capture {
  public:
    explicit Capture(int fd) : fd_(fd), stream_(fd == 1 ? stdout : stderr) {
        std::fflush(stream_);
        saved_ = dup(fd_);
        const int target = open(dir_.file("captured").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2(target, fd_);
        close(target);
    }
    ~Capture() { finish(); }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    std::string finish() {
        if (saved_ >= 0) {
            std::fflush(stream_);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
            text_ = vdx_test::read_file(dir_.file("captured"));
#ifdef _WIN32
            // A Windows program's text streams end each line with CR LF; the
            // tests compare the lines.
            for (size_t at; (at = text_.find("\r\n")) != std::string::npos;)
                text_.erase(at, 1);
#endif
        }
        return text_;
    }

  private:
    vdx_test::TempDir dir_{"kvduf"};
    int fd_;
    FILE *stream_;
    int saved_ = -1;
    std::string text_;
};

} // namespace kvduf_test

#endif
