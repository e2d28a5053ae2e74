// One lookup in a fresh process, for the peak-memory figures:
//
//   store_run gen BYTES ITEMS PATH    write a generated configuration
//   store_run ours PATH               readSensorType
//   store_run ref PATH                the raw-TinyXML lookup
//
// prints "type=<type> maxrss_kb=<peak resident size>"; exit 0 when the type
// is the expected one.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/ModuleListReader.h"
#include "bench/ConfigGen.h"
#include "bench/RawLookup.h"

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "gen" && argc == 5) {
        return bench::writeText(argv[4], bench::makeModuleConfig(std::strtoul(argv[2], nullptr, 10),
                                                                  std::atoi(argv[3])))
                   ? 0
                   : 1;
    }
    if ((what != "ours" && what != "ref") || argc != 3) {
        std::fprintf(stderr, "usage: store_run gen BYTES ITEMS PATH | ours PATH | ref PATH\n");
        return 2;
    }
    int type = 0;
    if (what == "ours") {
        type = readSensorType(argv[2], bench::kModel, bench::kHardwareCode);
    } else {
        type = bench::rawSensorType(argv[2], bench::kModel, bench::kHardwareCode);
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("type=%d maxrss_kb=%ld\n", type, usage.ru_maxrss);
    return type == bench::kExpectedType ? 0 : 1;
}
