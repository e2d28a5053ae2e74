// Configuration text through the store: the detecting and the UTF-8 parse
// (never deeper than the nesting limit), the module-list walk, the rewrite
// in memory, and a read-back of the printed form, which must give the same
// module list as the rewritten document.
#include "app/ModuleConfigUpdater.h"
#include "app/ModuleListReader.h"
#include "technic/xml/XmlConfigureTool.h"
#include "technic/xml/XmlDocument.h"
#include "technic/xml/XmlNestingCheck.h"
#include "tests/fuzz/FuzzTarget.h"
#include "tests/support/TreeDepth.h"

#include <string>
#include <vector>

namespace {

bool sameList(const std::vector<ModuleInfo>& a, const std::vector<ModuleInfo>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].getModuleId() != b[i].getModuleId() || a[i].getParameters() != b[i].getParameters() ||
            a[i].getDetail() != b[i].getDetail()) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Whatever a parse builds, even one that fails, stays within the limit.
    for (TiXmlEncoding encoding : {TIXML_ENCODING_UNKNOWN, TIXML_ENCODING_UTF8, TIXML_ENCODING_LEGACY}) {
        KvXmlDocument document;
        document.LoadMem(text.c_str(), encoding);
        FUZZ_CHECK(treeDepth(&document) <= kXmlMaxNestingDepth);
    }

    XmlConfigureTool tool;
    if (!tool.loadFromString(text, 1)) {
        return 0;
    }
    std::vector<ModuleInfo> before;
    readModuleList(tool, "HBX742", "HBX742", before);
    std::vector<ModuleInfo> anyGroup;
    readModuleList(tool, "HBX742", "", anyGroup);
    const int updated = updateModuleEntry(tool);

    std::string printed;
    FUZZ_CHECK(tool.saveToString(printed));
    std::vector<ModuleInfo> afterUpdate;
    const int listed = readModuleList(tool, "HBX742", "HBX742", afterUpdate);

    // What is written must read back as what was meant.
    XmlConfigureTool reread;
    if (updated == 1 && reread.loadFromString(printed, 1)) {
        std::vector<ModuleInfo> again;
        FUZZ_CHECK(readModuleList(reread, "HBX742", "HBX742", again) == listed);
        FUZZ_CHECK(sameList(again, afterUpdate));
    }
    return 0;
}
