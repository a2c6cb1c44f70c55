// Reading a generated 50 MB LDIF file entry by entry, side by side with a
// plain fgets loop that splits the same file into entries, in MB/s.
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
std::string path;
size_t file_size = 0;

void make_file() {
    char dir[] = "/tmp/kvduu_ldif_bench_XXXXXX";
    if (!mkdtemp(dir)) std::exit(1);
    path = std::string(dir) + "/export.ldif";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::exit(1);
    const std::string photo(600, 'Q');
    for (unsigned i = 0; file_size < 50u * 1000 * 1000; ++i) {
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
        file_size += static_cast<size_t>(n);
    }
    std::fclose(f);
}

void BM_ReadLdifEntry(benchmark::State &state) {
    for (auto _ : state) {
        kvdufile *file = nullptr;
        if (kvdufoOpen(ctx, path.c_str(), KVDUF_RECREAD, &file) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        char *entry = nullptr;
        size_t entries = 0;
        while (kvduuReadLdifEntry(file, &entry) == 0)
            ++entries;
        benchmark::DoNotOptimize(entries);
        kvdumfFree(ctx, entry);
        kvdufcClose(ctx, file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}

// The same splitting with fgets: blank lines end entries, comments vanish,
// the entry is gathered into one growing buffer.
void BM_FgetsSplitter(benchmark::State &state) {
    for (auto _ : state) {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) {
            state.SkipWithError("open failed");
            break;
        }
        std::vector<char> entry(4096);
        size_t used = 0, entries = 0;
        char line[4097];
        while (std::fgets(line, sizeof line, f)) {
            const size_t n = std::strlen(line);
            if (n <= 1 || (n == 2 && line[0] == '\r')) {
                if (used) ++entries;
                used = 0;
                continue;
            }
            if (line[0] == '#') continue;
            if (used + n + 1 > entry.size()) entry.resize((used + n + 1) / 4096 * 4096 + 4096);
            std::memcpy(entry.data() + used, line, n + 1);
            used += n;
        }
        if (used) ++entries;
        benchmark::DoNotOptimize(entries);
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}

BENCHMARK(BM_ReadLdifEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FgetsSplitter)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (kvduinit(&ctx) != 0) return 1;
    make_file();
    auto times = vdxbench::run_with_ratios(argc, argv, {{"BM_ReadLdifEntry", "BM_FgetsSplitter"}});
    const double mb = static_cast<double>(file_size) / 1e6;
    for (const char *name : {"BM_ReadLdifEntry", "BM_FgetsSplitter"})
        if (times.count(name)) std::printf("%-18s %8.1f MB/s\n", name, mb / (times[name] / 1e3));
    std::remove(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
    kvdushut(ctx);
    return 0;
}
