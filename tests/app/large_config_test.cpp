// Valid configurations with more groups, items or module entries than the
// safe-pointer registry has records (about 20,000): the type and the
// rewrite come out right, because the walks hold a bounded number of
// handles.
#include "app/ModuleConfigUpdater.h"
#include "app/ModuleListReader.h"
#include "tests/support/ConfigText.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using configtext::config;
using configtext::entry;
using configtext::group;
using configtext::item;

// 905 more than the registry holds, so a walk that kept one handle per group, item or entry would
// run out before its end.
constexpr int kMany = 21000;  // above the registry's 20,095 records

std::string manyGroups() {
    std::string groups;
    // The names run from OTHER0 to OTHER20999 and none equals HBX742, so the walk has to pass
    // every one of these groups.
    for (int i = 0; i < kMany; ++i) groups += group("OTHER" + std::to_string(i), item("A"));
    return groups;
}

// In the printed form, as a rewrite writes them back.
std::string manyPrintedEntries() {
    std::string modules;
    for (int i = 0; i < kMany; ++i) {
        modules += configtext::printedEntry("name=\"M" + std::to_string(i) + "\" moduleId=\"50\" parameters=\"(P)\"");
    }
    return modules;
}

TEST(LargeConfigTest, ManyGroupsBeforeTheMatchingOne) {
    ScratchDir dir;
    // Only V has a module entry; the item A of the other groups has none. A result of 16 can
    // therefore come only from the last group.
    ASSERT_TRUE(dir.write("c.xml", config(manyGroups() + group("HBX742", item("V")), entry("V", "16"))));
    const int type = readSensorType(dir.file("c.xml"), "HBX742", "HBX742");
    EXPECT_EQ(type, 16);
}

TEST(LargeConfigTest, ManyItemsInTheGroup) {
    std::string items;
    for (int i = 0; i < kMany; ++i) items += item("A");
    items += item("V");
    ScratchDir dir;
    // The 21,000 items named A all lead to the same type 0 entry, and only the last item leads to
    // type 16.
    ASSERT_TRUE(dir.write("c.xml", config(group("HBX742", items), entry("A", "0") + entry("V", "16"))));
    std::vector<ModuleInfo> list;
    EXPECT_EQ(readModuleList(dir.file("c.xml"), "HBX742", "HBX742", list), 1);
    // Repeated items are not merged: 21,000 times A plus one V make 21,001 list entries.
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kMany + 1));
    EXPECT_EQ(selectSensorType(list), 16);
}

TEST(LargeConfigTest, ManyModuleEntriesReadAndRewritten) {
    using configtext::printedConfig;
    using configtext::printedEntry;
    const std::string before = printedConfig(
        "HBX742", manyPrintedEntries() + printedEntry("name=\"VRD5200\" moduleId=\"16\" parameters=\"(P)\""));
    ScratchDir dir;
    ASSERT_TRUE(dir.write("c.xml", before));
    // The type is read before the update, because the rewrite turns this entry's 16 into 24.
    const int type = readSensorType(dir.file("c.xml"), "HBX742", "HBX742");
    EXPECT_EQ(type, 16);

    EXPECT_EQ(updateModuleConfigFile(dir.file("c.xml")), 1);
    std::string after;
    ASSERT_TRUE(dir.read("c.xml", after));
    // The M entries must come back byte for byte; only the last entry differs, in its moduleId and
    // parameters.
    const std::string expected = printedConfig(
        "HBX742", manyPrintedEntries() + printedEntry("name=\"VRD5200\" moduleId=\"24\" "
                                                      "parameters=\"(RS485=38400,8,0,0)(Prefix=VRD5200_OldSensor)\""));
    EXPECT_EQ(after, expected);
}

}  // namespace
