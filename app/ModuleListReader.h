// Reading the camera's modules from the module configuration and deriving
// the sensor type from them.
//
// The configuration (an XmlConfigureTool file) holds, below its root, one
// node per camera model; below that, hardware-code groups whose names contain
// the codes they serve, each with one ConfigItem per module (moduleName,
// detail); and the node "Module" with one entry per module name (moduleId,
// parameters). Nothing here prints; the file is only read.
#ifndef APP_MODULELISTREADER_H
#define APP_MODULELISTREADER_H

#include "app/ModuleInfo.h"

#include <string>
#include <vector>

// Appends to `list` one record per item of the first group of `modelCode`
// whose name contains `hardwareCode`, in document order. Returns 1 when the
// group was found and all its items were read (a group without items gives
// 1 and appends nothing); returns 0 for a file that does not open, a missing
// model node or group, an item without moduleName or detail, or a module
// entry that is missing or lacks moduleId or parameters. Records appended
// before a failure stay in `list`.
int readModuleList(const std::string& path, const std::string& modelCode,
                   const std::string& hardwareCode, std::vector<ModuleInfo>& list);

class XmlConfigureTool;

// The same on a configuration already loaded into tool (tests and fuzzing
// give it text); the tool is only read.
int readModuleList(XmlConfigureTool& tool, const std::string& modelCode,
                   const std::string& hardwareCode, std::vector<ModuleInfo>& list);

// The module type of an entry's moduleId text: base 10, leading blanks and a
// sign allowed, stops at the first non-digit, 0 without digits; values
// beyond int are clamped to its range (so they never pass for a small type).
int moduleIdFromText(const std::string& text);

// The sensor type of a module list: the moduleId of the last record whose id
// lies from 1 to 99, or 0 when none does.
int selectSensorType(const std::vector<ModuleInfo>& list);

// The sensor type of the list read from the file at `path` (whatever
// readModuleList returns, the records it read take part); 0 when none
// qualifies. SensorCheck::getSensorType is this on the check's file.
int readSensorType(const std::string& path, const std::string& modelCode, const std::string& hardwareCode);

#endif
