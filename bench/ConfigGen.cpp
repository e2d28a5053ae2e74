/*
 * Builds a configuration text in memory and writes it to disk for the benchmarks. The matching
 * group and its module entries are made first, because their size decides how much padding is
 * needed; the pieces are then joined in file order, with padding ahead of what a lookup wants. The
 * output depends on nothing but the two arguments, so equal arguments give equal text.
 */
#include "bench/ConfigGen.h"

#include <cstdio>

namespace bench {

std::string makeModuleConfig(std::size_t targetBytes, int items) {
    std::string modules;
    std::string matching = "\t\t<Configure name=\"HBX742,HBX743\">\n";
    for (int i = 0; i < items; ++i) {
        const std::string name = "MOD_" + std::to_string(i);
        matching += "\t\t\t<ConfigItem moduleName=\"" + name + "\" detail=\"module " + std::to_string(i) + "\" />\n";
        // The lookup keeps the last id from 1 to 99, so the expected type must come last. Five
        // items get the ids 0, 3, 3, 3, 24: a 0 is out of range and passed over, a 3 is
        // overwritten later.
        const int id = i + 1 == items ? kExpectedType : (i % 7 == 0 ? 0 : 3);
        modules += "\t\t<Configure name=\"" + name + "\" moduleId=\"" + std::to_string(id) +
                   "\" parameters=\"(RS485=38400,8,0,0)(Prefix=P" + std::to_string(i) + ")\" />\n";
    }
    matching += "\t\t</Configure>\n";
    // Padding: other camera models before this one, each with one group of
    // four items whose module entries come first in the module section. The
    // lookup passes over them without making handles for them (a handle per
    // padding group would run into the registry's limit at 10 MB).
    std::string otherModels;
    std::string paddingModules;
    // The 300 stands for the fixed wrapper text added below, so the loop can judge the total size
    // before joining. A target of 0 gives no padding at all.
    const std::size_t fixed = matching.size() + modules.size() + 300;
    for (int i = 0; otherModels.size() + paddingModules.size() + fixed < targetBytes; ++i) {
        otherModels += "\t<Configure name=\"HBX9" + std::to_string(i) + "\">\n\t\t<Configure name=\"HBX9" +
                       std::to_string(i) + ",HBX8" + std::to_string(i) + "\">\n";
        for (int k = 0; k < 4; ++k) {
            const std::string pad = "PAD_" + std::to_string(i) + "_" + std::to_string(k);
            otherModels += "\t\t\t<ConfigItem moduleName=\"" + pad + "\" detail=\"padding item\" />\n";
            // Id 5 is in range but not the expected type, so a lookup that strayed into a padding
            // group would show a wrong result.
            paddingModules += "\t\t<Configure name=\"" + pad + "\" moduleId=\"5\" parameters=\"(GPIO=" +
                              std::to_string(i % 64) + ")\" />\n";
        }
        otherModels += "\t\t</Configure>\n\t</Configure>\n";
    }
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\" ?>\n";
    text += "<Configure name=\"HardwareConfig\">\n";
    text += otherModels;
    // This group precedes the matching one and lacks the wanted code, so the lookup has to pass
    // over it.
    text += "\t<Configure name=\"HBX742\">\n\t\t<Configure name=\"HBX739\">\n";
    text += "\t\t\t<ConfigItem moduleName=\"PAD_0_0\" detail=\"another code\" />\n\t\t</Configure>\n";
    text += matching;
    text += "\t</Configure>\n\t<Configure name=\"Module\">\n";
    text += paddingModules;
    text += modules;
    text += "\t</Configure>\n</Configure>\n";
    return text;
}

bool writeText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so that the file is closed after a short write too; it
    // also reports buffered bytes that could not be written.
    return std::fclose(f) == 0 && written;
}

}  // namespace bench
