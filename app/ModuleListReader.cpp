#include "app/ModuleListReader.h"

#include "technic/memory/SafePointer.h"
#include "technic/xml/XmlConfigureItem.h"
#include "technic/xml/XmlConfigureNode.h"
#include "technic/xml/XmlConfigureTool.h"
#include "technic/xml/XmlNodeIndex.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

int moduleIdFromText(const std::string& text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

int readModuleList(const std::string& path, const std::string& modelCode,
                   const std::string& hardwareCode, std::vector<ModuleInfo>& list) {
    XmlConfigureTool tool;
    if (!tool.open(path, XmlEncodingUtf8, ReadOnly)) {
        return 0;
    }
    return readModuleList(tool, modelCode, hardwareCode, list);
}

int readModuleList(XmlConfigureTool& tool, const std::string& modelCode,
                   const std::string& hardwareCode, std::vector<ModuleInfo>& list) {
    SafePointer<XmlConfigureNode> model;
    if (!tool.getNode(modelCode, model)) {
        return 0;
    }
    // One handle at a time: a listing of every group or item would hold a
    // registry record for each, and a valid file with more than about 20,000
    // of them exhausted the registry. The walk passes over children without
    // a name.
    SafePointer<XmlConfigureNode> group;
    bool found = false;
    bool nameless = false;
    const bool anyGroup = model->forEachNode([&](const SafePointer<XmlConfigureNode>& child) {
        std::string name;
        if (!child->getName(name)) {
            nameless = true;
            return false;
        }
        if (name.find(hardwareCode) != std::string::npos) {
            group = child;
            found = true;
            return false;
        }
        return true;
    });
    if (!anyGroup || nameless || !found) {
        return 0;
    }
    // The module section is looked up afresh for every item; its entries are
    // found through an index of it, built once: the file is only read here,
    // and a walk of the section per item took seconds on long lists.
    std::optional<XmlNodeIndex> moduleIndex;
    bool complete = true;
    group->forEachItem([&](const SafePointer<XmlConfigureItem>& item) {
        std::string moduleName;
        std::string detail;
        SafePointer<XmlConfigureNode> modules;
        SafePointer<XmlConfigureNode> entry;
        std::string moduleId;
        std::string parameters;
        if (!item->getAttribute("moduleName", moduleName) || !item->getAttribute("detail", detail) ||
            !tool.getNode("Module", modules)) {
            complete = false;
            return false;
        }
        if (!moduleIndex || !moduleIndex->covers(modules)) {
            moduleIndex.emplace(modules);
        }
        if (!moduleIndex->getNode(moduleName, entry) || !entry->getAttribute("moduleId", moduleId) ||
            !entry->getAttribute("parameters", parameters)) {
            complete = false;
            return false;
        }
        ModuleInfo info;
        info.setModuleId(moduleIdFromText(moduleId));
        info.setParameters(parameters);
        info.setDetail(detail);
        list.push_back(info);
        return true;
    });
    // A group without ConfigItem children has no modules: 1, nothing read.
    return complete ? 1 : 0;
}

int selectSensorType(const std::vector<ModuleInfo>& list) {
    ModuleInfo selected;
    for (const ModuleInfo& info : list) {
        if (info.getModuleId() >= 1 && info.getModuleId() <= 99) {
            selected = info;
        }
    }
    return selected.getModuleId();
}

int readSensorType(const std::string& path, const std::string& modelCode,
                   const std::string& hardwareCode) {
    std::vector<ModuleInfo> list;
    // On 0 the records read before the failure still count.
    readModuleList(path, modelCode, hardwareCode, list);
    return selectSensorType(list);
}
