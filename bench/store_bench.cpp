// The tool's sensor-type lookup (readSensorType: read, parse, walk with the
// store's handles) beside the same lookup written directly on TinyXML
// (bench/RawLookup.h), on generated configurations. Pairs "ours/<figure>"
// and "ref/<figure>"; scripts/bench prints the ratios.
//
// The configurations are written to $SC_BENCH_DIR (default: a new directory
// under $TMPDIR) before the run and removed after it. SC_BENCH_QUICK=1 leaves
// out the 4 MB figure (the test suite's smoke run).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ModuleListReader.h"
#include "bench/ConfigGen.h"
#include "bench/RawLookup.h"

namespace {

struct Figure {
    const char* name;
    std::size_t bytes;
    int items;
};

const Figure kFigures[] = {
    {"lookup_10KB", 10 * 1024, 5},
    {"lookup_1MB", 1024 * 1024, 5},
    // The largest the store reads: it refuses a file above XmlFile::
    // kMaxFileSize (4 MiB) before parsing it.
    {"lookup_4MB", 4 * 1024 * 1024 - 8 * 1024, 5},
    {"lookup_19000_items", 0, 19000},
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string dir;
    bool ownDir = false;
    if (const char* given = std::getenv("SC_BENCH_DIR")) {
        dir = given;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/sc-bench.XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = pattern;
        ownDir = true;
    }
    const char* quickText = std::getenv("SC_BENCH_QUICK");
    const bool quick = quickText != nullptr && std::string(quickText) == "1";
    std::vector<std::string> paths;
    for (const Figure& f : kFigures) {
        if (quick && f.bytes > 1024 * 1024) {
            continue;
        }
        const std::string path = dir + "/" + f.name + ".xml";
        if (!bench::writeText(path, bench::makeModuleConfig(f.bytes, f.items))) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        paths.push_back(path);
        // Both sides must find the same type, or the comparison is void.
        const int ours = readSensorType(path, bench::kModel, bench::kHardwareCode);
        const int ref = bench::rawSensorType(path.c_str(), bench::kModel, bench::kHardwareCode);
        if (ours != bench::kExpectedType || ref != bench::kExpectedType) {
            std::fprintf(stderr, "%s: type %d (ours), %d (reference), expected %d\n", f.name, ours, ref,
                         bench::kExpectedType);
            return 1;
        }
        benchmark::RegisterBenchmark((std::string("ours/") + f.name).c_str(), [path](benchmark::State& state) {
            for (auto _ : state) {
                int type = readSensorType(path, bench::kModel, bench::kHardwareCode);
                benchmark::DoNotOptimize(type);
            }
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("ref/") + f.name).c_str(), [path](benchmark::State& state) {
            for (auto _ : state) {
                int type = bench::rawSensorType(path.c_str(), bench::kModel, bench::kHardwareCode);
                benchmark::DoNotOptimize(type);
            }
        })->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& path : paths) {
        std::remove(path.c_str());
    }
    if (ownDir) {
        rmdir(dir.c_str());
    }
    return 0;
}
