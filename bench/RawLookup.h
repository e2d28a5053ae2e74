// The reference for the whole-run benchmarks: the sensor-type lookup of the
// tool written directly on TinyXML, as a small program would do it: LoadFile,
// the model node, the first group whose name holds the hardware code, and
// for each of its items the module entry, found through a map of the
// "Module" section built in one pass.
//
//   int type = rawSensorType("moduleConfig.xml", "HBX742", "HBX742");  // 24
#ifndef BENCH_RAWLOOKUP_H
#define BENCH_RAWLOOKUP_H

namespace bench {

// The moduleId of the last listed module with an id from 1 to 99; 0 when
// none (or when the file does not load).
int rawSensorType(const char* path, const char* model, const char* hardwareCode);

}  // namespace bench

#endif
