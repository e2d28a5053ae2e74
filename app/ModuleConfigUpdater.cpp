#include "app/ModuleConfigUpdater.h"

#include "technic/SafePointer.h"
#include "technic/XmlConfigureNode.h"
#include "technic/XmlConfigureTool.h"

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
    SafePointer<XmlConfigureNode> modules;
    if (!tool.getNode("Module", modules)) {
        return 0;
    }
    // An empty listing means "Module" has no entries: the file is written
    // back unchanged, as when no entry matches. The listing passes over
    // children without a name.
    std::vector<SafePointer<XmlConfigureNode> > entries;
    modules->getNodes(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string name;
        if (!entries[i]->getName(name)) {
            return 0;  // the tool's destructor writes nothing
        }
        if (name.find(kModelMark) != std::string::npos) {
            entries[i]->setAttribute("moduleId", kOldSensorModuleId);
            entries[i]->setAttribute("parameters", std::string(kOldSensorParameters));
            break;
        }
    }
    return tool.close() ? 1 : 0;
}
