// The rewrite of the sensor module's entry in the module configuration, for
// a camera that carries the older revision of the VRD5200 module.
#ifndef APP_MODULECONFIGUPDATER_H
#define APP_MODULECONFIGUPDATER_H

#include <string>

// The values written into the entry.
extern const int kOldSensorModuleId;          // 24
extern const char kOldSensorParameters[];     // "(RS485=38400,8,0,0)(Prefix=VRD5200_OldSensor)"

// Opens the configuration at `path` for writing back, sets moduleId and
// parameters of the first entry below "Module" whose name contains "VRD5200"
// (case-sensitive), and writes the whole document back in the store's printed
// form; with no such entry the file is still rewritten, content unchanged.
// Returns 1 when the document was written; 0 when the file does not open or
// parse, has no "Module" node, or the write-back failed. Before the write the
// file is untouched on every 0 path; the write itself replaces the file
// whole or not at all (XmlFile::writeFile). Prints nothing.
// SensorCheck::updateModuleConfig is this with the camera's fixed path.
int updateModuleConfigFile(const std::string& path);

class XmlConfigureTool;

// The change alone, in a configuration loaded into tool: 1 when the entries
// were walked (and the first VRD5200 entry, if any, changed); 0 without a
// "Module" node or at an entry without a name, which changes nothing.
// Writes nothing; tests and fuzzing use it.
int updateModuleEntry(XmlConfigureTool& tool);

#endif
