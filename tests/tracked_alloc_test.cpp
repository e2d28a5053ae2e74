/*
 * Checks that a tracked zero-length array allocation is recorded with its own address and size
 * one.
 */
#include "technic/TrackedAlloc.h"

#include <gtest/gtest.h>

TEST(TrackedAlloc, ZeroSizeGivesOneByteRecord) {
    const int before = memhistory::nextIndex();
    char* p = new (__FILE__, __LINE__) char[0];
    const MemHistoryRecord r = memhistory::record(before);
    EXPECT_EQ(r.address, static_cast<void*>(p));
    EXPECT_EQ(r.size, 1);
    delete[] p;
}
