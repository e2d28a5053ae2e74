// ConfigText: builders of module configuration texts for the application's
// tests. Two forms: a compact one (no indentation) for the lookups, and the
// configuration store's printed form (tab indentation, "\n" line ends), for
// tests that compare the bytes of a rewritten file.
//
//   config(group("HBX742", item("A")), entry("A", "16"))
//     <?xml version="1.0" encoding="utf-8" standalone="no" ?>
//     <Configure name="HardwareConfig">
//     <Configure name="HBX742">
//     <Configure name="HBX742">
//     <ConfigItem moduleName="A" detail="d" />
//     </Configure>
//     </Configure>
//     <Configure name="Module">
//     <Configure name="A" moduleId="16" parameters="(P)" />
//     </Configure>
//     </Configure>
//
//   printedConfig("HBX742", printedEntry("name=\"VRD5200\" moduleId=\"16\""))
//     the same layout with tabs, the group listing one VRD5200 (detail
//     "radar"), and the Module node holding the given entry lines.
#ifndef TESTS_SUPPORT_CONFIGTEXT_H
#define TESTS_SUPPORT_CONFIGTEXT_H

#include <string>

namespace configtext {

// The declaration line the store prints, "\n" included.
extern const char kDeclaration[];

// <ConfigItem moduleName=".." detail=".." />, one line.
std::string item(const std::string& moduleName, const std::string& detail = "d");
// <Configure name=".."> items </Configure>, unindented.
std::string group(const std::string& name, const std::string& items);
// A Module entry, <Configure name=".." moduleId=".." parameters=".." />.
std::string entry(const std::string& name, const std::string& id, const std::string& params = "(P)");
// Declaration, root "HardwareConfig", the model node holding modelBody, and
// the Module node holding moduleBody.
std::string config(const std::string& modelBody, const std::string& moduleBody,
                   const std::string& model = "HBX742");

// One Module entry in the printed form: two tabs, <Configure attributes />.
std::string printedEntry(const std::string& attributes);
// A whole configuration in the printed form: model HBX742 with one group
// named groupName that lists VRD5200, and the Module node holding
// entryLines (printedEntry lines).
std::string printedConfig(const std::string& groupName, const std::string& entryLines);

}  // namespace configtext

#endif
