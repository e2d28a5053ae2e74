// Running out of memory while a configuration file is read and parsed: the
// open fails like one of an unreadable file, never throws, and the tool
// stays usable. Every allocation of this program goes through the operator
// new below, which can be told to fail the n-th one from now.
#include "technic/xml/XmlConfigureTool.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

// The XML library loses the node it was building when an allocation inside
// its parse throws (its parse has no cleanup on that path): a small leak per
// injected failure, which the leak checker of the asan build would report:
// allocations made while a failure is armed are not checked for leaks.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

// -1: never fail. n >= 0: the allocation after n more succeed fails (once).
long g_failIn = -1;
bool g_failed = false;

void* allocate(std::size_t size, bool nothrow) {
    if (g_failIn >= 0 && g_failIn-- == 0) {
        g_failed = true;
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr && !nothrow) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, false); }
void* operator new[](std::size_t size) { return allocate(size, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

const char kConfig[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\" ?>\n"
    "<Configure name=\"HardwareConfig\">\n"
    "\t<Configure name=\"Module\">\n"
    "\t\t<Configure name=\"VRD5200\" moduleId=\"16\" parameters=\"(P)\" />\n"
    "\t</Configure>\n"
    "</Configure>\n";

TEST(XmlConfigureToolOutOfMemory, EveryFailedAllocationIsAFailedOpen) {
    ScratchDir dir;
    ASSERT_TRUE(dir.write("c.xml", kConfig));
    const std::string path = dir.file("c.xml");
    int failures = 0;
    for (long n = 0;; ++n) {
        XmlConfigureTool tool;
        g_failed = false;
        g_failIn = n;
        if (__lsan_disable != nullptr) __lsan_disable();
        bool opened = false;
        EXPECT_NO_THROW(opened = tool.open(path, 1, ReadWrite)) << "allocation " << n;
        g_failIn = -1;
        if (__lsan_enable != nullptr) __lsan_enable();
        if (!g_failed) {
            // Past the last allocation of the open: it succeeded.
            EXPECT_TRUE(opened);
            break;
        }
        ++failures;
        EXPECT_FALSE(opened) << "allocation " << n;
        // Nothing is written for a failed open, and the tool still works.
        EXPECT_TRUE(tool.close());
        std::string text;
        ASSERT_TRUE(dir.read("c.xml", text));
        EXPECT_EQ(text, kConfig);
        ASSERT_TRUE(tool.open(path, 1, ReadOnly)) << "allocation " << n;
        SafePointer<XmlConfigureNode> modules;
        EXPECT_TRUE(tool.getNode("Module", modules)) << "allocation " << n;
    }
    EXPECT_GT(failures, 10);
}

}  // namespace
