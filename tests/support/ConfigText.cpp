/*
 * Builds configuration XML by plain string concatenation, so the bytes are exactly what the pieces
 * spell. The inner builders return finished text ending in a newline, which a caller can join with
 * + and hand to an outer builder as its body. Nothing is escaped: a quote or ampersand in an
 * argument lands in the text as it is.
 */
#include "tests/support/ConfigText.h"

namespace configtext {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\" ?>\n";

std::string item(const std::string& moduleName, const std::string& detail) {
    return "<ConfigItem moduleName=\"" + moduleName + "\" detail=\"" + detail + "\" />\n";
}

std::string group(const std::string& name, const std::string& items) {
    return "<Configure name=\"" + name + "\">\n" + items + "</Configure>\n";
}

std::string entry(const std::string& name, const std::string& id, const std::string& params) {
    return "<Configure name=\"" + name + "\" moduleId=\"" + id + "\" parameters=\"" + params + "\" />\n";
}

std::string config(const std::string& modelBody, const std::string& moduleBody, const std::string& model) {
    // The conversion to std::string has to come first, since two char arrays cannot be added with
    // +.
    return std::string(kDeclaration) +
           "<Configure name=\"HardwareConfig\">\n"
           "<Configure name=\"" + model + "\">\n" + modelBody + "</Configure>\n"
           "<Configure name=\"Module\">\n" + moduleBody + "</Configure>\n"
           "</Configure>\n";
}

std::string printedEntry(const std::string& attributes) { return "\t\t<Configure " + attributes + " />\n"; }

// An empty entryLines still gives separate opening and closing tags for the Module node, not a
// self-closed one.
std::string printedConfig(const std::string& groupName, const std::string& entryLines) {
    return std::string(kDeclaration) +
           "<Configure name=\"HardwareConfig\">\n"
           "\t<Configure name=\"HBX742\">\n"
           "\t\t<Configure name=\"" + groupName + "\">\n"
           "\t\t\t<ConfigItem moduleName=\"VRD5200\" detail=\"radar\" />\n"
           "\t\t</Configure>\n"
           "\t</Configure>\n"
           "\t<Configure name=\"Module\">\n" +
           entryLines +
           "\t</Configure>\n"
           "</Configure>\n";
}

}  // namespace configtext
