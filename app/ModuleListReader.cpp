#include "app/ModuleListReader.h"

#include "technic/SafePointer.h"
#include "technic/XmlConfigureItem.h"
#include "technic/XmlConfigureNode.h"
#include "technic/XmlConfigureTool.h"
#include "technic/XmlNodeIndex.h"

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
    SafePointer<XmlConfigureNode> model;
    if (!tool.getNode(modelCode, model)) {
        return 0;
    }
    // The listing passes over children without a name.
    std::vector<SafePointer<XmlConfigureNode> > groups;
    if (!model->getNodes(groups)) {
        return 0;
    }
    std::size_t match = groups.size();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        std::string name;
        if (!groups[i]->getName(name)) {
            return 0;
        }
        if (name.find(hardwareCode) != std::string::npos) {
            match = i;
            break;
        }
    }
    if (match == groups.size()) {
        return 0;
    }
    std::vector<SafePointer<XmlConfigureItem> > items;
    if (!groups[match]->getItems(items)) {
        // No ConfigItem child: a group without modules.
        return 1;
    }
    // The module section is looked up afresh for every item; its entries are
    // found through an index of it, built once: the file is only read here,
    // and a walk of the section per item took seconds on long lists.
    std::optional<XmlNodeIndex> moduleIndex;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string moduleName;
        std::string detail;
        if (!items[i]->getAttribute("moduleName", moduleName) ||
            !items[i]->getAttribute("detail", detail)) {
            return 0;
        }
        SafePointer<XmlConfigureNode> modules;
        if (!tool.getNode("Module", modules)) {
            return 0;
        }
        if (!moduleIndex || !moduleIndex->covers(modules)) {
            moduleIndex.emplace(modules);
        }
        SafePointer<XmlConfigureNode> entry;
        if (!moduleIndex->getNode(moduleName, entry)) {
            return 0;
        }
        std::string moduleId;
        std::string parameters;
        if (!entry->getAttribute("moduleId", moduleId) ||
            !entry->getAttribute("parameters", parameters)) {
            return 0;
        }
        ModuleInfo info;
        info.setModuleId(moduleIdFromText(moduleId));
        info.setParameters(parameters);
        info.setDetail(detail);
        list.push_back(info);
    }
    return 1;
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
