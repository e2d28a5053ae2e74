// Reading the module list of a hardware code and the sensor type derived
// from it, on configuration files in a scratch directory.
#include "app/ModuleListReader.h"
#include "tests/support/CaseName.h"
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

// One row of the main table. The same file goes to both readModuleList and readSensorType, so a
// row fixes the list and the type together. They can disagree about success: with result 0 the
// records read before the fault still stand in ids and still decide type.
struct Case {
    const char* file;
    // Taken from __LINE__ in the row itself, so that a failure can point at the row and not just
    // at the shared test body.
    int line;
    const char* name;
    std::string xml;
    // May be empty. The model code is not part of the row: the test passes HBX742 throughout.
    std::string hardwareCode;
    // 1 also stands for a list that was read in full but has no items; 0 means that reading
    // stopped at a fault or found no list.
    int result;                // of readModuleList
    // In the order of the items in the group, which need not be the order of the entries under
    // Module.
    std::vector<int> ids;      // moduleId of each record read
    int type;                  // of readSensorType
};

// GoogleTest finds this overload through the argument's namespace when it prints a parameter;
// without it the message would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { printCase(c, os); }

// A is 16 and B is 24, both valid types, so a row shows which item was used, and in which order,
// by the number alone. It has to stay above kCases: objects in one source file are initialized in
// order of definition, and the rows copy this text.
const std::string kTwoModules = entry("A", "16") + entry("B", "24");

// A configuration whose root holds the given model nodes and then the Module
// node.
std::string withModels(const std::string& models, const std::string& moduleBody) {
    // The models text goes in unchanged, so it must consist of complete nodes. They become
    // siblings directly under the root, which lets a row place look-alike nodes ahead of the real
    // one.
    return std::string(configtext::kDeclaration) + "<Configure name=\"HardwareConfig\">\n" + models +
           group("Module", moduleBody) + "</Configure>\n";
}

// The type is the last id from 1 to 99 in item order: for 99, 1, 100 the 99 is taken, 1 replaces
// it and 100 changes nothing, giving 1. The id 4294967312 is 2^32 + 16; cut to 32 bits it would
// become 16 and qualify, so the row expects the largest int and type 0. In the failing rows
// reading ends at the first fault: a good item before it stays in the list, one after it is not
// reached.
const Case kCases[] = {
    {__FILE__, __LINE__, "16 then 24 gives 24",
     config(group("HBX742", item("A") + item("B")), kTwoModules), "HBX742", 1, {16, 24}, 24},
    {__FILE__, __LINE__, "24 then 16 gives 16",
     config(group("HBX742", item("B") + item("A")), kTwoModules), "HBX742", 1, {24, 16}, 16},
    {__FILE__, __LINE__, "ids out of range never qualify",
     config(group("HBX742", item("Z") + item("H") + item("N") + item("T")),
            entry("Z", "0") + entry("H", "100") + entry("N", "-5") + entry("T", "radar")),
     "HBX742", 1, {0, 100, -5, 0}, 0},
    {__FILE__, __LINE__, "1 and 99 qualify, last wins",
     config(group("HBX742", item("A") + item("B") + item("C")),
            entry("A", "99") + entry("B", "1") + entry("C", "100")),
     "HBX742", 1, {99, 1, 100}, 1},
    {__FILE__, __LINE__, "016 converts to 16",
     config(group("HBX742", item("A")), entry("A", "016")), "HBX742", 1, {16}, 16},
    {__FILE__, __LINE__, "16abc converts to 16",
     config(group("HBX742", item("A")), entry("A", "16abc")), "HBX742", 1, {16}, 16},
    {__FILE__, __LINE__, "blanks and a sign before the digits",
     config(group("HBX742", item("A")), entry("A", "  +16")), "HBX742", 1, {16}, 16},
    {__FILE__, __LINE__, "0x10 converts to 0",
     config(group("HBX742", item("A")), entry("A", "0x10")), "HBX742", 1, {0}, 0},
    {__FILE__, __LINE__, "id beyond int does not wrap into range",
     config(group("HBX742", item("A")), entry("A", "4294967312")), "HBX742", 1, {2147483647}, 0},
    {__FILE__, __LINE__, "code matched anywhere in the group name",
     config(group("HBX740", item("B")) + group("HBX741,HBX742,HBX743", item("A")), kTwoModules),
     "HBX742", 1, {16}, 16},
    {__FILE__, __LINE__, "empty code matches the first named child",
     config(group("X", item("B")) + group("Y", item("A")), kTwoModules), "", 1, {24}, 24},
    {__FILE__, __LINE__, "first of two matching groups",
     config(group("HBX742a", item("B")) + group("HBX742b", item("A")), kTwoModules),
     "HBX742", 1, {24}, 24},
    // Ahead of the model's own node stand nodes whose names start with the
    // model code, end with it, and are contained in it: only the node named
    // exactly by the model code counts.
    {__FILE__, __LINE__, "model node named exactly",
     withModels(group("HBX7420", group("HBX742", item("B"))) + group("xHBX742", group("HBX742", item("B"))) +
                    group("HBX74", group("HBX742", item("B"))) + group("HBX742", group("HBX742", item("A"))),
                kTwoModules),
     "HBX742", 1, {16}, 16},
    // Likewise for the module entry an item names (VRD5200): ahead of it
    // entries whose names start with it, end with it, and are contained in
    // it, each with its own id.
    {__FILE__, __LINE__, "module entry named exactly",
     config(group("HBX742", item("VRD5200")),
            entry("VRD5200X", "1") + entry("xVRD5200", "2") + entry("VRD520", "3") + entry("VRD5200", "16")),
     "HBX742", 1, {16}, 16},
    {__FILE__, __LINE__, "code compared case-sensitively",
     config(group("hbx742", item("A")), kTwoModules), "HBX742", 0, {}, 0},
    {__FILE__, __LINE__, "child without name is passed over",
     config("<Configure>\n" + item("B") + "</Configure>\n" + group("HBX742", item("A")), kTwoModules),
     "HBX742", 1, {16}, 16},
    {__FILE__, __LINE__, "group without items",
     config(group("HBX742", ""), kTwoModules), "HBX742", 1, {}, 0},
    {__FILE__, __LINE__, "second item's module entry missing",
     config(group("HBX742", item("A") + item("GONE")), kTwoModules), "HBX742", 0, {16}, 16},
    {__FILE__, __LINE__, "item without detail",
     config(group("HBX742", item("A") + "<ConfigItem moduleName=\"B\" />\n"), kTwoModules),
     "HBX742", 0, {16}, 16},
    {__FILE__, __LINE__, "item without moduleName",
     config(group("HBX742", "<ConfigItem detail=\"d\" />\n" + item("A")), kTwoModules),
     "HBX742", 0, {}, 0},
    {__FILE__, __LINE__, "entry without parameters",
     config(group("HBX742", item("A") + item("B")),
            entry("A", "16") + "<Configure name=\"B\" moduleId=\"24\" />\n"),
     "HBX742", 0, {16}, 16},
    {__FILE__, __LINE__, "entry without moduleId",
     config(group("HBX742", item("A")), "<Configure name=\"A\" parameters=\"(P)\" />\n"),
     "HBX742", 0, {}, 0},
    {__FILE__, __LINE__, "nameless entry before the wanted one ends the lookup",
     config(group("HBX742", item("A")), "<Configure moduleId=\"3\" />\n" + entry("A", "16")),
     "HBX742", 0, {}, 0},
    {__FILE__, __LINE__, "no group for the code",
     config(group("HBX740", item("A")), kTwoModules), "HBX742", 0, {}, 0},
    {__FILE__, __LINE__, "no node for the model",
     config(group("HBX742", item("A")), kTwoModules, "HBX900"), "HBX742", 0, {}, 0},
    {__FILE__, __LINE__, "model node without children",
     "<Configure name=\"R\"><Configure name=\"HBX742\" /></Configure>", "HBX742", 0, {}, 0},
    {__FILE__, __LINE__, "no Module node",
     "<Configure name=\"R\"><Configure name=\"HBX742\">" + group("HBX742", item("A")) +
         "</Configure></Configure>",
     "HBX742", 0, {}, 0},
    {__FILE__, __LINE__, "malformed file",
     "<Configure name=\"R\"><Configure name=\"HBX742\">", "HBX742", 0, {}, 0},
    {__FILE__, __LINE__, "root not Configure",
     "<Config name=\"R\">" + group("HBX742", group("HBX742", item("A"))) + "</Config>",
     "HBX742", 0, {}, 0},
    {__FILE__, __LINE__, "empty file", "", "HBX742", 0, {}, 0},
};

// Reduces the records to plain ints, keeping order and duplicates, so that a mismatch prints the
// ids and ModuleInfo needs no comparison operator.
std::vector<int> idsOf(const std::vector<ModuleInfo>& list) {
    std::vector<int> ids;
    for (const ModuleInfo& m : list) {
        ids.push_back(m.getModuleId());
    }
    return ids;
}

class ModuleListReaderTest : public ::testing::TestWithParam<Case> {};

// Both functions get the path and not a shared list, so the type is checked through a separate
// read of the file.
TEST_P(ModuleListReaderTest, ReadsListAndSensorType) {
    const Case& c = GetParam();
    // The assertions below are the same lines for every row; the trace adds the row's own position
    // and name to their failure messages.
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    ScratchDir dir;
    ASSERT_TRUE(dir.write("moduleConfig.xml", c.xml));
    std::string before;
    // The comparison at the end uses what was read back from disk, not c.xml, so it sees only
    // changes made after this point.
    ASSERT_TRUE(dir.read("moduleConfig.xml", before));

    // Must start empty, since readModuleList appends and idsOf would count older records too.
    std::vector<ModuleInfo> list;
    EXPECT_EQ(readModuleList(dir.file("moduleConfig.xml"), "HBX742", c.hardwareCode, list), c.result);
    EXPECT_EQ(idsOf(list), c.ids);

    // There is no separate error result here: 0 stands both for a file that could not be used and
    // for a list without a qualifying id.
    EXPECT_EQ(readSensorType(dir.file("moduleConfig.xml"), "HBX742", c.hardwareCode), c.type);

    // Reading never writes.
    std::string after;
    ASSERT_TRUE(dir.read("moduleConfig.xml", after));
    EXPECT_EQ(after, before);
    // The exact listing also catches an additional file left beside the configuration.
    EXPECT_EQ(dir.listing(), "moduleConfig.xml");
}

// The names returned by caseName must differ from row to row, because GoogleTest refuses duplicate
// test names within a suite.
INSTANTIATE_TEST_SUITE_P(Files, ModuleListReaderTest, ::testing::ValuesIn(kCases), caseName<Case>);

TEST(ModuleListReader, RecordCarriesParametersAndDetail) {
    ScratchDir dir;
    ASSERT_TRUE(dir.write("m.xml", config(group("HBX742,HBX743", item("VRD5200", "radar on ttyS0")),
                                          entry("VRD5200", "16", "(RS485=115200,8,0,0)(Prefix=VRD5200)"))));
    // The one record already present is default-made, with id 0, and must still be at index 0
    // after the read.
    std::vector<ModuleInfo> list(1);  // appended to, not cleared
    ASSERT_EQ(readModuleList(dir.file("m.xml"), "HBX742", "HBX742", list), 1);
    // Has to be an ASSERT: the lines below index list[1], which would be out of bounds if nothing
    // had been appended.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].getModuleId(), 0);
    EXPECT_EQ(list[1].getModuleId(), 16);
    // The parameters come back as one uninterpreted string, with brackets, commas and both groups
    // intact.
    EXPECT_EQ(list[1].getParameters(), "(RS485=115200,8,0,0)(Prefix=VRD5200)");
    EXPECT_EQ(list[1].getDetail(), "radar on ttyS0");
}

TEST(ModuleListReader, MissingFileGivesTypeZero) {
    ScratchDir dir;
    std::vector<ModuleInfo> list;
    EXPECT_EQ(readModuleList(dir.file("none.xml"), "HBX742", "HBX742", list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(readSensorType(dir.file("none.xml"), "HBX742", "HBX742"), 0);
    // Looking for a file that does not exist must not create it.
    EXPECT_EQ(dir.listing(), "");
}

TEST(ModuleListReader, SelectSensorTypeOfEmptyListIsZero) {
    // Tests the selection rule without any file. As 0 lies outside 1 to 99, it cannot be mistaken
    // for a sensor type.
    EXPECT_EQ(selectSensorType({}), 0);
}

// The ids that count as a sensor type, 1 to 99, one step either side: a
// qualifying id after 24 replaces it, one that does not leaves 24; alone it
// is the type or gives 0.
struct IdCase {
    const char* file;
    int line;
    const char* name;
    // Written into the XML as it stands and also converted with std::stoi for the expected value,
    // so it must be a plain decimal number that fits an int.
    const char* id;
    bool counts;
};

void PrintTo(const IdCase& c, std::ostream* os) { printCase(c, os); }

class SensorTypeIdRange : public ::testing::TestWithParam<IdCase> {};

// For 99 the two files give 99 and 99; for 100 they give 24 and 0.
TEST_P(SensorTypeIdRange, CountsFrom1To99) {
    const IdCase& c = GetParam();
    const int id = std::stoi(c.id);
    ScratchDir dir;
    // The tested id must come second: the last qualifying id wins, so in the reverse order 24
    // would be the answer for every row and prove nothing.
    ASSERT_TRUE(dir.write("after24.xml", config(group("HBX742", item("A") + item("B")), entry("A", "24") + entry("B", c.id))));
    ASSERT_TRUE(dir.write("alone.xml", config(group("HBX742", item("B")), entry("B", c.id))));
    EXPECT_EQ(readSensorType(dir.file("after24.xml"), "HBX742", "HBX742"), c.counts ? id : 24);
    // For the id 0 this line expects 0 whether or not the id counts; only the file with 24 in
    // front shows that 0 is rejected.
    EXPECT_EQ(readSensorType(dir.file("alone.xml"), "HBX742", "HBX742"), c.counts ? id : 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, SensorTypeIdRange,
                         ::testing::Values(IdCase{__FILE__, __LINE__, "0", "0", false},
                                           IdCase{__FILE__, __LINE__, "1", "1", true},
                                           IdCase{__FILE__, __LINE__, "99", "99", true},
                                           IdCase{__FILE__, __LINE__, "100", "100", false}),
                         caseName<IdCase>);

// The configuration's size limit as the lookup meets it: a valid file of
// exactly 4 MiB = 4,194,304 bytes (MiB, not MB) gives its type, one byte
// more is refused like a broken file (type 0). Written out, not taken from
// the constant, so that a moved constant fails here.
struct ConfigSizeCase {
    const char* file;
    int line;
    const char* name;
    // Size of the whole file, padding included; it must be larger than the small configuration the
    // test starts from.
    std::size_t size;
    // 16 is the id of the only module in the file, so it shows that the file was accepted.
    int type;
};

void PrintTo(const ConfigSizeCase& c, std::ostream* os) { printCase(c, os); }

class ConfigSize : public ::testing::TestWithParam<ConfigSizeCase> {};

TEST_P(ConfigSize, TypeUpTo4MiBAndZeroBeyond) {
    const ConfigSizeCase& c = GetParam();
    std::string xml = config(group("HBX742", item("A")), entry("A", "16"));
    // Guards the subtraction below: the sizes are unsigned, so a text longer than c.size would
    // wrap round to a huge count.
    ASSERT_LT(xml.size(), c.size);
    // XML allows white space after the root element, so the padding changes the size but not the
    // validity. A text of 300 bytes, for instance, would get 4,194,004 line ends to reach
    // 4,194,304.
    xml.append(c.size - xml.size(), '\n');  // blank lines after the root
    ScratchDir dir;
    ASSERT_TRUE(dir.write("moduleConfig.xml", xml));
    EXPECT_EQ(readSensorType(dir.file("moduleConfig.xml"), "HBX742", "HBX742"), c.type);
}

// The two files differ by a single line end, so only the size can explain different types. A lower
// limit would fail the first row, a higher one the second.
INSTANTIATE_TEST_SUITE_P(Limits, ConfigSize,
                         ::testing::Values(ConfigSizeCase{__FILE__, __LINE__, "exactly 4 MiB", 4194304, 16},
                                           ConfigSizeCase{__FILE__, __LINE__, "4 MiB and one byte", 4194305, 0}),
                         caseName<ConfigSizeCase>);

}  // namespace
