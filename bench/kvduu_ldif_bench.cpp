// Reading a generated 50 MB LDIF file entry by entry, side by side with a
// plain fgets loop that splits the same file into entries, in MB/s; with
// VDX_BENCH_LARGE=1 in the environment also a 500 MB file, to show how the
// cost grows with the file. The files are made at run time and removed.
#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kvdum.h"
#include "kvduu.h"

namespace {

kvductx *ctx = nullptr;
// The mkdtemp directory from main. Every generated file is written here, and all of it is removed
// before exit.
std::string dir;
struct File {
    std::string path;
    size_t size = 0;
};
// The key is the size in MB, the same value the benchmarks receive as range(0). Every registered
// argument has its file made before the run, so operator[] always finds a filled entry.
std::map<int64_t, File> files; // by size in MB

void make_file(int64_t mb) {
    File &file = files[mb];
    file.path = dir + "/export" + std::to_string(mb) + ".ldif";
    FILE *f = std::fopen(file.path.c_str(), "wb");
    if (!f) std::exit(1);
    size_t &file_size = file.size;
    const std::string photo(600, 'Q');
    // Entries are written until the total reaches mb million bytes, decimal MB as in the MB/s
    // report. The file can overshoot by up to one entry.
    for (unsigned i = 0; file_size < static_cast<size_t>(mb) * 1000 * 1000; ++i) {
        // One entry is under a thousand bytes even with five ten-digit numbers, so it always fits
        // in 2048 and n is the length actually written.
        char entry[2048];
        const int n =
            std::snprintf(entry, sizeof entry,
                          "# entry %u\n"
                          "dn: uid=user%u,ou=People,dc=example,dc=com\n"
                          "objectClass: top\nobjectClass: person\nobjectClass: inetOrgPerson\n"
                          "uid: user%u\ncn: User Number %u\nsn: Number\n"
                          "mail: user%u@example.com\n"
                          "description: a longer line that is folded onto the next line so that\n"
                          "  the reader sees a continuation\n"
                          "jpegPhoto:: %s\n\n",
                          i, i, i, i, i, photo.c_str());
        std::fwrite(entry, 1, static_cast<size_t>(n), f);
        // file.size ends as the exact file length, which feeds both the bytes processed and the
        // MB/s figures.
        file_size += static_cast<size_t>(n);
    }
    std::fclose(f);
}

// Each pass opens, reads and closes the file, so the cost of opening is timed along with the
// reading.
void BM_ReadLdifEntry(benchmark::State &state) {
    const File &input = files[state.range(0)];
    for (auto _ : state) {
        kvdufile *file = nullptr;
        if (kvdufoOpen(ctx, input.path.c_str(), KVDUF_RECREAD, &file) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        char *entry = nullptr;
        size_t entries = 0;
        while (kvduuReadLdifEntry(file, &entry) == 0)
            ++entries;
        benchmark::DoNotOptimize(entries);
        // entry is freed only once, after the last read has returned nonzero.
        kvdumfFree(ctx, entry);
        kvdufcClose(ctx, file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size));
}

// The same splitting with fgets: blank lines end entries, comments vanish,
// the entry is gathered into one growing buffer.
void BM_FgetsSplitter(benchmark::State &state) {
    const File &input = files[state.range(0)];
    for (auto _ : state) {
        FILE *f = std::fopen(input.path.c_str(), "rb");
        if (!f) {
            state.SkipWithError("open failed");
            break;
        }
        std::vector<char> entry(4096);
        size_t used = 0, entries = 0;
        // Lines of up to 4096 bytes fit in one fgets call. A longer line would arrive in pieces,
        // each piece handled as a line of its own.
        char line[4097];
        while (std::fgets(line, sizeof line, f)) {
            const size_t n = std::strlen(line);
            // A lone "\n", "\r\n" or an empty final fragment ends an entry. The entry is counted
            // only if it gathered some content, so runs of blank lines add nothing.
            if (n <= 1 || (n == 2 && line[0] == '\r')) {
                if (used) ++entries;
                used = 0;
                continue;
            }
            // Comment lines are skipped. Folded continuation lines, which start with a space, are
            // kept like any other line.
            if (line[0] == '#') continue;
            // Grows to the next multiple of 4096 above what is needed. For example, with used =
            // 4000 and n = 200 it needs 4201, so it becomes 4201/4096*4096+4096 = 8192.
            if (used + n + 1 > entry.size()) entry.resize((used + n + 1) / 4096 * 4096 + 4096);
            // Copies the terminator too, but used advances only by n, so the next line overwrites
            // that terminator.
            std::memcpy(entry.data() + used, line, n + 1);
            used += n;
        }
        // A final entry with no blank line after it is still counted.
        if (used) ++entries;
        benchmark::DoNotOptimize(entries);
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size));
}

} // namespace

int main(int argc, char **argv) {
    if (kvduinit(&ctx) != 0) return 1;
    char tmp[] = "/tmp/kvduu_ldif_bench_XXXXXX";
    if (!mkdtemp(tmp)) return 1;
    dir = tmp;
    // The 50 MB file is always made. The 500 MB file is made only when VDX_BENCH_LARGE is exactly
    // "1".
    std::vector<int64_t> sizes{50};
    const char *large = std::getenv("VDX_BENCH_LARGE");
    if (large != nullptr && std::strcmp(large, "1") == 0) sizes.push_back(500);
    for (int64_t mb : sizes) {
        make_file(mb);
        // Registered at run time, after its file exists, as "BM_ReadLdifEntry/50" and so on.
        benchmark::RegisterBenchmark("BM_ReadLdifEntry", BM_ReadLdifEntry)
            ->Arg(mb)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_FgetsSplitter", BM_FgetsSplitter)
            ->Arg(mb)
            ->Unit(benchmark::kMillisecond);
    }
    // The third pair compares our reader at 500 MB with itself at 50 MB; a ratio near 10 means the
    // cost grows in line with the file. Pairs at 500 print nothing when the large file was not
    // made.
    auto times = vdxbench::run_with_ratios(argc, argv,
                                           {{"BM_ReadLdifEntry/50", "BM_FgetsSplitter/50"},
                                            {"BM_ReadLdifEntry/500", "BM_FgetsSplitter/500"},
                                            {"BM_ReadLdifEntry/500", "BM_ReadLdifEntry/50"}});
    for (const auto &[mb, file] : files)
        for (const char *name : {"BM_ReadLdifEntry", "BM_FgetsSplitter"}) {
            // The times are CPU time in milliseconds, as set by Unit, so dividing by 1e3 gives
            // seconds. For example, 50,000,000 bytes in 250 ms prints 200.0 MB/s.
            const std::string run = std::string(name) + "/" + std::to_string(mb);
            if (times.count(run))
                std::printf("%-22s %8.1f MB/s\n", run.c_str(),
                            static_cast<double>(file.size) / 1e6 / (times[run] / 1e3));
        }
    for (const auto &[mb, file] : files)
        std::remove(file.path.c_str());
    // rmdir succeeds only once the directory is empty, which is why the files are removed first.
    rmdir(dir.c_str());
    kvdushut(ctx);
    return 0;
}
