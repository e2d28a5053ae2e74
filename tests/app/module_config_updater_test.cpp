// The rewrite of the VRD5200 entry, checked on the exact bytes written.
#include "app/ModuleConfigUpdater.h"
#include "tests/support/AtomicFileFault.h"
#include "tests/support/CaseName.h"
#include "tests/support/ConfigText.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using configtext::kDeclaration;

// The attributes a rewritten entry ends with, in the order moduleId, parameters. This fits entries
// that already had both in that order; the cases where one was missing spell out the whole line,
// since an added attribute goes to the end.
const char kNew[] = "moduleId=\"24\" parameters=\"(RS485=38400,8,0,0)(Prefix=VRD5200_OldSensor)\"";

// A configuration in the store's printed form whose Module node holds the
// given entry lines.
std::string withEntries(const std::string& entries) { return configtext::printedConfig("HBX742", entries); }

// Takes the attributes as they stand in the file, quotes included, so their order in a case is the
// order compared.
std::string line(const std::string& attributes) { return configtext::printedEntry(attributes); }

// One row is one whole file before and after the update. file and line record where the row stands
// in the table, so that a failure message leads to it.
struct Case {
    const char* file;
    int line;
    const char* name;
    std::string before;
    // 1 means the file was written back, which includes the rows where no entry matched; 0 means
    // it was refused, and then after repeats before exactly.
    int result;
    std::string after;  // exact bytes of the file afterwards
};

// GoogleTest finds this overload through the argument's type and uses it to show a parameter;
// without it a failing row would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { printCase(c, os); }

// The rows with result 1 fix which entry is chosen (the first whose name contains VRD5200, in that
// case) and how its attributes change: existing ones get new values in place, missing ones are
// appended. A before text in another layout comes back in the printed form even without a match,
// so 1 does not promise unchanged bytes. The last rows have result 0 and use deliberately
// unprinted layouts, so that any write-back would show up as a difference.
const Case kCases[] = {
    {__FILE__, __LINE__, "only the first VRD5200 entry changes",
     withEntries(line("name=\"ABC\" moduleId=\"16\" parameters=\"(a)\"") +
                 line("name=\"VRD5200\" moduleId=\"16\" parameters=\"(b)\"") +
                 line("name=\"VRD5200X\" moduleId=\"16\" parameters=\"(c)\"")),
     1,
     withEntries(line("name=\"ABC\" moduleId=\"16\" parameters=\"(a)\"") +
                 line(std::string("name=\"VRD5200\" ") + kNew) +
                 line("name=\"VRD5200X\" moduleId=\"16\" parameters=\"(c)\""))},
    {__FILE__, __LINE__, "name matched as a substring, case-sensitive",
     withEntries(line("name=\"vrd5200\" moduleId=\"16\" parameters=\"(a)\"") +
                 line("name=\"VRD5200_V2\" moduleId=\"16\" parameters=\"(b)\"")),
     1,
     withEntries(line("name=\"vrd5200\" moduleId=\"16\" parameters=\"(a)\"") +
                 line(std::string("name=\"VRD5200_V2\" ") + kNew))},
    // The mark in the middle of a name counts, and that entry comes first:
    // an entry named VRD5200 after it stays as it is.
    {__FILE__, __LINE__, "mark in the middle of the name",
     withEntries(line("name=\"ABC\" moduleId=\"16\" parameters=\"(a)\"") +
                 line("name=\"X_VRD5200_V2\" moduleId=\"16\" parameters=\"(b)\"") +
                 line("name=\"VRD5200\" moduleId=\"16\" parameters=\"(c)\"")),
     1,
     withEntries(line("name=\"ABC\" moduleId=\"16\" parameters=\"(a)\"") +
                 line(std::string("name=\"X_VRD5200_V2\" ") + kNew) +
                 line("name=\"VRD5200\" moduleId=\"16\" parameters=\"(c)\""))},
    {__FILE__, __LINE__, "entry without parameters gains them after its other attributes",
     withEntries(line("name=\"VRD5200\" moduleId=\"16\" baud=\"115200\"")),
     1,
     withEntries(line("name=\"VRD5200\" moduleId=\"24\" baud=\"115200\" "
                      "parameters=\"(RS485=38400,8,0,0)(Prefix=VRD5200_OldSensor)\""))},
    {__FILE__, __LINE__, "entry without moduleId gains one",
     withEntries(line("name=\"VRD5200\" parameters=\"(b)\"")),
     1,
     withEntries(line("name=\"VRD5200\" parameters=\"(RS485=38400,8,0,0)(Prefix=VRD5200_OldSensor)\" "
                      "moduleId=\"24\""))},
    {__FILE__, __LINE__, "entry without name is passed over",
     withEntries(line("moduleId=\"16\"") + line("name=\"VRD5200\" moduleId=\"16\" parameters=\"(b)\"")),
     1,
     withEntries(line("moduleId=\"16\"") + line(std::string("name=\"VRD5200\" ") + kNew))},
    {__FILE__, __LINE__, "no match: written back with the same content",
     withEntries(line("name=\"ABC\" moduleId=\"16\" parameters=\"(a)\"")),
     1,
     withEntries(line("name=\"ABC\" moduleId=\"16\" parameters=\"(a)\""))},
    {__FILE__, __LINE__, "no match: layout, line ends and declaration in the store's form",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
     "<Configure name=\"R\">\r\n  <Configure name=\"Module\">\r\n"
     "    <Configure name=\"ABC\" moduleId=\"16\"/>\r\n  </Configure>\r\n</Configure>\r\n",
     1,
     "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
     "<Configure name=\"R\">\n\t<Configure name=\"Module\">\n"
     "\t\t<Configure name=\"ABC\" moduleId=\"16\" />\n\t</Configure>\n</Configure>\n"},
    {__FILE__, __LINE__, "Module without entries: written back unchanged",
     std::string(kDeclaration) + "<Configure name=\"R\">\n\t<Configure name=\"Module\" />\n</Configure>\n",
     1,
     std::string(kDeclaration) + "<Configure name=\"R\">\n\t<Configure name=\"Module\" />\n</Configure>\n"},
    {__FILE__, __LINE__, "no Module node: untouched",
     "<Configure name=\"R\">\n<Configure name=\"Modules\"><Configure name=\"VRD5200\"/></Configure></Configure>",
     0,
     "<Configure name=\"R\">\n<Configure name=\"Modules\"><Configure name=\"VRD5200\"/></Configure></Configure>"},
    {__FILE__, __LINE__, "malformed file: untouched",
     "<Configure name=\"R\"><Configure name=\"Module\"><Configure name=\"VRD5200\">", 0,
     "<Configure name=\"R\"><Configure name=\"Module\"><Configure name=\"VRD5200\">"},
    {__FILE__, __LINE__, "root without name: untouched",
     "<Configure><Configure name=\"Module\"><Configure name=\"VRD5200\"/></Configure></Configure>", 0,
     "<Configure><Configure name=\"Module\"><Configure name=\"VRD5200\"/></Configure></Configure>"},
};

// The fixture holds nothing; each row gets its own ScratchDir in the test body, so no rewritten
// file reaches another row.
class ModuleConfigUpdaterTest : public ::testing::TestWithParam<Case> {};

TEST_P(ModuleConfigUpdaterTest, RewritesFirstMatchingEntry) {
    const Case& c = GetParam();
    SCOPED_TRACE(::testing::Message() << c.file << ":" << c.line << " " << c.name);
    ScratchDir dir;
    ASSERT_TRUE(dir.write("moduleConfig.xml", c.before));
    // EXPECT rather than ASSERT: with a wrong result the file's bytes are still compared below,
    // which tells whether it was touched.
    EXPECT_EQ(updateModuleConfigFile(dir.file("moduleConfig.xml")), c.result);
    std::string after;
    ASSERT_TRUE(dir.read("moduleConfig.xml", after));
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(dir.listing(), "moduleConfig.xml");  // no temporary left behind
}

// caseName turns each row into the test's name suffix, so a single row can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Files, ModuleConfigUpdaterTest, ::testing::ValuesIn(kCases), caseName<Case>);

// A write-back that fails is a failed rewrite: 0, and the file stays whole
// (whichever step of the replacement failed).
TEST(ModuleConfigUpdater, FailedWriteBackGivesZeroAndKeepsTheFile) {
    // The entry matches and would change from 16 to 24, so a write that got through in spite of
    // the fault would alter the bytes.
    const std::string before = withEntries(line("name=\"VRD5200\" moduleId=\"16\" parameters=\"(b)\""));
    // The steps stand in the order of a replacement, so each one fails with more work already
    // done: at "rename" the new text is complete and only the exchange is left.
    for (const char* step : {"open", "write", "fsync", "rename"}) {
        SCOPED_TRACE(step);
        ScratchDir dir;
        ASSERT_TRUE(dir.write("moduleConfig.xml", before));
        {
            // The inner block ends the fault's lifetime before the file is read back and the
            // directory listed, so those checks run without it.
            AtomicFileFault fault(step, 1, ENOSPC);
            EXPECT_EQ(updateModuleConfigFile(dir.file("moduleConfig.xml")), 0);
            // Shows that the chosen step was reached once. Without this, a 0 returned for some
            // other reason, before any writing, would pass as well.
            EXPECT_EQ(fault.seen(), 1);
        }
        EXPECT_EQ(readFileBytes(dir.file("moduleConfig.xml")), before);
        // The unfinished temporary file must be gone too, whichever step failed.
        EXPECT_EQ(dir.listing(), "moduleConfig.xml");
    }
}

TEST(ModuleConfigUpdater, MissingFileIsNotCreated) {
    ScratchDir dir;
    EXPECT_EQ(updateModuleConfigFile(dir.file("moduleConfig.xml")), 0);
    // An empty listing rules out both a newly made configuration and a leftover temporary file.
    EXPECT_EQ(dir.listing(), "");
}

// The name still contains VRD5200 after the first run, so the entry matches again; running twice
// must give the same bytes as running once, with nothing appended a second time.
TEST(ModuleConfigUpdater, SecondRunFindsNothingLeftToChange) {
    ScratchDir dir;
    const std::string before = withEntries(line("name=\"VRD5200\" moduleId=\"16\" parameters=\"(b)\""));
    ASSERT_TRUE(dir.write("moduleConfig.xml", before));
    ASSERT_EQ(updateModuleConfigFile(dir.file("moduleConfig.xml")), 1);
    std::string once;
    ASSERT_TRUE(dir.read("moduleConfig.xml", once));
    // The result is 1 again, as for any file written back, so it cannot tell whether something
    // changed; the comparison of the two texts does that.
    ASSERT_EQ(updateModuleConfigFile(dir.file("moduleConfig.xml")), 1);
    std::string twice;
    ASSERT_TRUE(dir.read("moduleConfig.xml", twice));
    EXPECT_EQ(twice, once);
    // Equal texts alone would also come from two runs that changed nothing, so the first result is
    // checked against the expected entry too.
    EXPECT_EQ(once, withEntries(line(std::string("name=\"VRD5200\" ") + kNew)));
}

}  // namespace
