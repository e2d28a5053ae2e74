// Readable names for table-driven cases: every case struct carries `name`
// (text), `file` and `line`. caseName turns the name into a gtest name
// (letters, digits and '_'); printCase, for PrintTo of a case, its line.
#ifndef TESTS_SUPPORT_CASENAME_H
#define TESTS_SUPPORT_CASENAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string out;
    for (const char ch : std::string(info.param.name)) {
        out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return out;
}

template <class Case>
void printCase(const Case& c, std::ostream* os) {
    *os << "line " << c.line;
}

#endif
