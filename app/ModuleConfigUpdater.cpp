#include "app/ModuleConfigUpdater.h"

#include "technic/memory/SafePointer.h"
#include "technic/xml/XmlConfigureNode.h"
#include "technic/xml/XmlConfigureTool.h"

#include <vector>

const int kOldSensorModuleId = 24;
const char kOldSensorParameters[] = "(RS485=38400,8,0,0)(Prefix=VRD5200_OldSensor)";

namespace {
const char kModelMark[] = "VRD5200";
}  // namespace

int updateModuleConfigFile(const std::string& path) {
    XmlConfigureTool tool;
    if (!tool.open(path, XmlEncodingUtf8, ReadWrite)) {
        return 0;
    }
    if (!updateModuleEntry(tool)) {
        return 0;  // the tool's destructor writes nothing
    }
    return tool.close() ? 1 : 0;
}

int updateModuleEntry(XmlConfigureTool& tool) {
    SafePointer<XmlConfigureNode> modules;
    if (!tool.getNode("Module", modules)) {
        return 0;
    }
    // No entries at all: the file is written back unchanged, as when no
    // entry matches. The walk holds one handle at a time (a listing of every
    // entry would hold a registry record for each) and passes over children
    // without a name.
    bool nameless = false;
    modules->forEachNode([&](const SafePointer<XmlConfigureNode>& entry) {
        std::string name;
        if (!entry->getName(name)) {
            nameless = true;
            return false;
        }
        if (name.find(kModelMark) == std::string::npos) {
            return true;
        }
        entry->setAttribute("moduleId", kOldSensorModuleId);
        entry->setAttribute("parameters", std::string(kOldSensorParameters));
        return false;
    });
    return nameless ? 0 : 1;
}
