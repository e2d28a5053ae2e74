// The check flow on scratch files, with the serial line left closed: the
// paths that end before the version query, and type 16 without a line.
#include "app/SensorCheck.h"
#include "technic/files/JournaledRewrite.h"
#include "tests/support/CaseName.h"
#include "tests/support/ConfigText.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The hardware code differs from the model code (HBX742), and the group
// names the one but not the other: a check that looked up one in place of
// the other would find no module.
const char kFactory[] = "Model=HBX742\nHardwareCode=HBX743\nSerial=1\n";

// before: entries of Module ahead of the VRD5200 one, in the printed form.
std::string configWithType(const std::string& id, const std::string& before = "") {
    return configtext::printedConfig(
        "HBX741,HBX743",
        before + configtext::printedEntry("name=\"VRD5200\" moduleId=\"" + id + "\" parameters=\"(P)\""));
}

struct Case {
    const char* file;
    int line;
    const char* name;
    bool factoryFile;
    std::string config;  // empty: no configuration file
    int result;
    const char* output;
};

void PrintTo(const Case& c, std::ostream* os) { printCase(c, os); }

const Case kCases[] = {
    {__FILE__, __LINE__, "no factory file", false, configWithType("16"), 0, "getHardwareInfo error\n"},
    {__FILE__, __LINE__, "type 24 ends quietly", true, configWithType("24"), 1, ""},
    {__FILE__, __LINE__, "type 0 ends quietly", true, configWithType("0"), 1, ""},
    {__FILE__, __LINE__, "no configuration ends quietly", true, "", 1, ""},
    {__FILE__, __LINE__, "broken configuration ends quietly", true, "<Configure name=", 1, ""},
    // A lookup by name ends at the nameless entry: the module is not found,
    // the type is 0, and nothing is asked or changed.
    {__FILE__, __LINE__, "nameless module entry hides type 16", true,
     configWithType("16", "\t\t<Configure moduleId=\"16\" />\n"), 1, ""},
    // The line was never opened: no version can be had, nothing is rewritten.
    {__FILE__, __LINE__, "type 16 without an open line", true, configWithType("16"), 0, ""},
};

class CheckFlowTest : public ::testing::TestWithParam<Case> {};

TEST_P(CheckFlowTest, EndsBeforeTheQueryOrWithoutLine) {
    const Case& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    ScratchDir dir;
    if (c.factoryFile) {
        ASSERT_TRUE(dir.write("machineinfo.ini", kFactory));
    }
    if (!c.config.empty()) {
        ASSERT_TRUE(dir.write("moduleConfig.xml", c.config));
    }
    SensorCheck check;  // initUart not called: the port stays closed
    SensorCheck::CheckFiles files;
    files.factoryInfo = dir.file("machineinfo.ini");
    files.moduleConfig = dir.file("moduleConfig.xml");

    testing::internal::CaptureStdout();
    const int result = check.checkSensor(files);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(result, c.result);

    std::string after;
    if (!c.config.empty()) {
        ASSERT_TRUE(dir.read("moduleConfig.xml", after));
        EXPECT_EQ(after, c.config);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CheckFlowTest, ::testing::ValuesIn(kCases), caseName<Case>);

TEST(CheckFlow, CameraFilesAreTheFixedPaths) {
    const SensorCheck::CheckFiles files = SensorCheck::cameraFiles();
    EXPECT_EQ(files.factoryInfo, "/mnt/mtd/code/factory_setting/machineinfo.ini");
    EXPECT_EQ(files.moduleConfig, "/hd1/moduleConfig/moduleConfig.xml");
}

}  // namespace

namespace {

// A device that opens but is no terminal stays open after the failed set-up;
// the query must not run on it (every send would fail, for ever).
TEST(CheckFlow, QueryOnLineWhoseSetUpFailedReturnsAtOnce) {
    ScratchDir dir;
    ASSERT_TRUE(dir.write("machineinfo.ini", kFactory));
    ASSERT_TRUE(dir.write("moduleConfig.xml", configWithType("16")));
    SensorCheck check("/dev/null");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(check.initUart(), 0);
    int version = -7;
    EXPECT_EQ(check.getSensorVersion(version), 0);
    SensorCheck::CheckFiles files;
    files.factoryInfo = dir.file("machineinfo.ini");
    files.moduleConfig = dir.file("moduleConfig.xml");
    EXPECT_EQ(check.checkSensor(files), 0);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open UART error\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "getattr error: Inappropriate ioctl for device\n");
    EXPECT_EQ(version, -7);
    std::string after;
    ASSERT_TRUE(dir.read("moduleConfig.xml", after));
    EXPECT_EQ(after, configWithType("16"));
}

// A temporary file that a cut rewrite left beside the configuration is gone
// after the next run, also one that ends before the query.
TEST(CheckFlow, RunRemovesTheTemporaryFileOfACutRewrite) {
    ScratchDir dir;
    ASSERT_TRUE(dir.write("machineinfo.ini", kFactory));
    ASSERT_TRUE(dir.write("moduleConfig.xml", configWithType("24")));
    ASSERT_TRUE(dir.write(".moduleConfig.xml.tmpX1y2Z3", "<?xml"));
    SensorCheck::CheckFiles files;
    files.factoryInfo = dir.file("machineinfo.ini");
    files.moduleConfig = dir.file("moduleConfig.xml");
    SensorCheck check("/dev/null");
    EXPECT_EQ(check.checkSensor(files), 1);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"machineinfo.ini", "moduleConfig.xml"}));
}

// A rewrite that a power cut interrupted on FAT left a complete copy of the
// new text beside the configuration: the next run finishes it before it
// reads the configuration (so it reads type 24 and ends), says so in one
// line on standard error, and prints nothing more on standard output. An
// incomplete copy is removed and the configuration left as it was.
TEST(CheckFlow, RunFinishesOrDiscardsTheCopyOfACutRewrite) {
    struct Copy {
        bool complete;
        const char* stderrLine;  // %s: the configuration's path, then the copy's name
        const char* after;       // "new" or "old"
    };
    const Copy kinds[] = {
        {true, "%s: finished an interrupted rewrite from its complete copy %s\n", "new"},
        {false, "%s: removed the incomplete copy %s of an interrupted rewrite, file unchanged\n", "old"},
    };
    for (const Copy& k : kinds) {
        SCOPED_TRACE(k.after);
        ScratchDir dir;
        const std::string oldText = configWithType("16");
        const std::string newText = configWithType("24");
        ASSERT_TRUE(dir.write("machineinfo.ini", kFactory));
        ASSERT_TRUE(dir.write("moduleConfig.xml", oldText));
        const std::string copy = journalCopyPath(dir.file("moduleConfig.xml"), newText);
        const std::string copyName = copy.substr(copy.rfind('/') + 1);
        ASSERT_TRUE(writeFileBytes(copy, k.complete ? newText : newText.substr(0, newText.size() / 2)));
        SensorCheck::CheckFiles files;
        files.factoryInfo = dir.file("machineinfo.ini");
        files.moduleConfig = dir.file("moduleConfig.xml");
        SensorCheck check;  // the line stays closed: type 16 ends without a query

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = check.checkSensor(files);
        std::fflush(stdout);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        char line[512];
        std::snprintf(line, sizeof line, k.stderrLine, files.moduleConfig.c_str(), copyName.c_str());
        EXPECT_EQ(err, line);
        EXPECT_EQ(result, k.complete ? 1 : 0);  // type 24 ends quietly; type 16 without a line fails
        EXPECT_EQ(readFileBytes(files.moduleConfig), k.complete ? newText : oldText);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"machineinfo.ini", "moduleConfig.xml"}));
    }
}

}  // namespace
