// Generated module configurations for the benchmarks: the layout of the
// camera's moduleConfig.xml (model "HBX742", its hardware-code groups, the
// "Module" section), padded to a size or holding many items.
//
//   std::string text = makeModuleConfig(1 << 20, 5);   // about 1 MB, 5 items
//   // group "HBX742,HBX743" lists 5 modules; the last one's moduleId is 24
#ifndef BENCH_CONFIGGEN_H
#define BENCH_CONFIGGEN_H

#include <cstddef>
#include <string>

namespace bench {

inline constexpr char kModel[] = "HBX742";
inline constexpr char kHardwareCode[] = "HBX742";
// The sensor type that every generated configuration yields.
inline constexpr int kExpectedType = 24;

// A configuration of at least targetBytes bytes (padding groups and module
// entries that the lookup passes over) whose matching group, the last one,
// holds `items` items, each with its own module entry. The padding entries
// come first in the module section; other models come before this one.
std::string makeModuleConfig(std::size_t targetBytes, int items);

// Writes text to path; false on any failure.
bool writeText(const std::string& path, const std::string& text);

}  // namespace bench

#endif
