/*
 * Loads the whole file into a TinyXML document and narrows it down step by step: model node,
 * hardware-code group, then the group's items, each resolved through a map of the module section.
 * A missing file, node or group gives 0, while a malformed item or entry only ends the loop it is
 * met in, keeping what was found before. The elements and strings used belong to the local
 * document, so only the plain number leaves the function.
 */
#include "bench/RawLookup.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include <tinyxml.h>

namespace bench {

namespace {

// Compares the whole name, unlike the group search below. An element without a name ends the
// search with null, even if a match follows it. Only the first child is sought by tag; later
// siblings of other tags are looked at too.
const TiXmlElement* childNamed(const TiXmlElement* parent, const char* name) {
    for (const TiXmlElement* e = parent->FirstChildElement("Configure"); e != nullptr; e = e->NextSiblingElement()) {
        const char* value = e->Attribute("name");
        if (value == nullptr) {
            return nullptr;
        }
        if (std::strcmp(value, name) == 0) {
            return e;
        }
    }
    return nullptr;
}

}  // namespace

int rawSensorType(const char* path, const char* model, const char* hardwareCode) {
    TiXmlDocument doc;
    if (!doc.LoadFile(path, TIXML_ENCODING_UTF8)) {
        return 0;
    }
    const TiXmlElement* root = doc.RootElement();
    if (root == nullptr) {
        return 0;
    }
    const TiXmlElement* modelNode = childNamed(root, model);
    const TiXmlElement* moduleSection = childNamed(root, "Module");
    if (modelNode == nullptr || moduleSection == nullptr) {
        return 0;
    }
    const TiXmlElement* group = nullptr;
    for (const TiXmlElement* e = modelNode->FirstChildElement("Configure"); e != nullptr && group == nullptr;
         e = e->NextSiblingElement()) {
        const char* name = e->Attribute("name");
        if (name == nullptr) {
            return 0;
        }
        // A substring match, since one group can serve several codes: "HBX742" is found in
        // "HBX742,HBX743". The first matching group wins.
        if (std::strstr(name, hardwareCode) != nullptr) {
            group = e;
        }
    }
    if (group == nullptr) {
        return 0;
    }
    // The keys are views of attribute text inside doc, so the map must not outlive it.
    std::unordered_map<std::string_view, const TiXmlElement*> entries;
    for (const TiXmlElement* e = moduleSection->FirstChildElement("Configure"); e != nullptr;
         e = e->NextSiblingElement()) {
        const char* name = e->Attribute("name");
        if (name == nullptr) {
            break;
        }
        // emplace leaves an existing key alone, so the first of several entries with the same name
        // counts.
        entries.emplace(name, e);
    }
    int type = 0;
    for (const TiXmlElement* item = group->FirstChildElement("ConfigItem"); item != nullptr;
         item = item->NextSiblingElement()) {
        const char* moduleName = item->Attribute("moduleName");
        // The detail text is not used, but an item without it ends the walk, as does an entry
        // without parameters below.
        if (moduleName == nullptr || item->Attribute("detail") == nullptr) {
            break;
        }
        const auto it = entries.find(moduleName);
        if (it == entries.end()) {
            break;
        }
        const char* id = it->second->Attribute("moduleId");
        if (id == nullptr || it->second->Attribute("parameters") == nullptr) {
            break;
        }
        const long value = std::strtol(id, nullptr, 10);
        // An id out of range, or text that strtol reads as 0, leaves the earlier type standing: 0,
        // 3, 3, 3, 24 gives 24, and 24 followed by 0 would still give 24.
        if (value >= 1 && value <= 99) {
            type = static_cast<int>(value);
        }
    }
    return type;
}

}  // namespace bench
