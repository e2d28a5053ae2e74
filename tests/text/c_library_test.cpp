// c_library_test: the C library a test program runs on is the one that
// iconv's converters for other character sets (gconv modules, loaded at run
// time) run on, and, where the build fetched a C library for its tests
// (SC_TEST_C_LIBRARY_ROOT, the ARM builds under qemu-arm), that it is the
// fetched package, converters and all.
//
// A statically linked program carries its own copy of the C library, while
// every converter it loads brings in the shared libc.so.6 beside it: two C
// libraries in one process, and of two builds where the static one came with
// the cross tool chain and the converters with another package. glibc loads
// converters of its own build only.
//
// For example, where the program runs on the converters' C library,
//   dlsym(<converter>, "gnu_get_libc_version")() == gnu_get_libc_version()
// (the same string of the same library), and under qemu-arm
//   dladdr(gnu_get_libc_version()) names <root>/lib/<triplet>/libc.so.6.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <iconv.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// A converter that glibc does not build in (UTF-8 and WCHAR_T are built in).
constexpr const char* kCharset = "ISO-8859-15";
constexpr const char* kModule = "/ISO8859-15.so";

// The path of the loaded object whose name ends with suffix; "" when none is.
std::string loadedObjectEndingWith(const std::string& suffix) {
    struct Search {
        std::string suffix;
        std::string found;
    } search{suffix, ""};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.size() >= s->suffix.size() &&
                name.compare(name.size() - s->suffix.size(), s->suffix.size(), s->suffix) == 0) {
                s->found = name;
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

// Opens the converter (which loads its module) and converts "€" with it; the
// converter stays open for the test's life, so that its module stays loaded.
// Returns the module's path as loaded.
std::string loadConverter() {
    static iconv_t converter = iconv_open(kCharset, "UTF-8");
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1))
        << "iconv_open(" << kCharset << ") failed: " << std::strerror(errno)
        << " (GCONV_PATH=" << (getenv("GCONV_PATH") ? getenv("GCONV_PATH") : "unset") << ")";
    if (converter == reinterpret_cast<iconv_t>(-1)) return "";
    char in[] = "\xE2\x82\xAC";
    char out[4] = {};
    char* inp = in;
    char* outp = out;
    size_t inLeft = 3;
    size_t outLeft = sizeof out;
    EXPECT_EQ(iconv(converter, &inp, &inLeft, &outp, &outLeft), 0u) << std::strerror(errno);
    EXPECT_EQ(outLeft, sizeof out - 1);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xA4) << "the euro sign in " << kCharset;
    return loadedObjectEndingWith(kModule);
}

TEST(CLibraryTest, ConvertersRunOnTheProgramsOwnCLibrary) {
    const std::string module = loadConverter();
    ASSERT_FALSE(module.empty()) << "no loaded object ends with " << kModule
                                 << " after the converter to " << kCharset << " was opened";
    void* handle = dlopen(module.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << module << " is listed but dlopen cannot find it: " << dlerror();
    // The converter's own scope: the module, then the C library it needs.
    auto theirs = reinterpret_cast<const char* (*)()>(dlsym(handle, "gnu_get_libc_version"));
    dlclose(handle);
    ASSERT_NE(theirs, nullptr) << "the converter " << module << " reaches no gnu_get_libc_version";
    const char* theirVersion = theirs();
    const char* ourVersion = gnu_get_libc_version();
    EXPECT_EQ(static_cast<const void*>(theirVersion), static_cast<const void*>(ourVersion))
        << "the converter " << module << " runs on another C library (glibc " << theirVersion
        << ") than the program (glibc " << ourVersion
        << "): a static program's own copy beside the shared libc.so.6 the converter brought in";
}

#ifdef SC_TEST_C_LIBRARY_ROOT
// The resolved path, or "" (with errno) when it does not exist.
std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The package version's upstream part: "2.36" of "2.36-9+deb12u15" (and of
// "1:2.36-1", were there an epoch).
std::string upstreamVersion(std::string version) {
    const auto colon = version.find(':');
    if (colon != std::string::npos) version.erase(0, colon + 1);
    const auto dash = version.rfind('-');
    if (dash != std::string::npos) version.erase(dash);
    return version;
}

TEST(CLibraryTest, TheCLibraryAndItsConvertersAreTheFetchedPackage) {
    const std::string root = SC_TEST_C_LIBRARY_ROOT;
    const std::string triplet = SC_TEST_C_LIBRARY_TRIPLET;

    // "libc6:<arch> <version> sha256 <sum>", as cmake/target-root.sh wrote it.
    std::ifstream record(root + "/.sc-target-root");
    std::string package, version;
    ASSERT_TRUE(record >> package >> version) << "cannot read " << root << "/.sc-target-root";
    ASSERT_EQ(package.rfind("libc6:", 0), 0u) << root << " holds " << package << ", not libc6";
    const std::string upstream = upstreamVersion(version);
    EXPECT_EQ(std::string(gnu_get_libc_version()), upstream)
        << "the running C library is not the fetched " << package << " " << version;
    char confstrVersion[64] = {};
    ASSERT_GT(confstr(_CS_GNU_LIBC_VERSION, confstrVersion, sizeof confstrVersion), 0u);
    EXPECT_EQ(std::string(confstrVersion), "glibc " + upstream);

    // The same version is not the same build: the files themselves.
    const std::string libc = realPath(root + "/lib/" + triplet + "/libc.so.6");
    ASSERT_FALSE(libc.empty()) << root << "/lib/" << triplet << "/libc.so.6: " << std::strerror(errno);
    Dl_info info{};
    ASSERT_NE(dladdr(gnu_get_libc_version(), &info), 0)
        << "the running C library is in no shared object (linked into the program statically?), not "
        << libc;
    EXPECT_EQ(realPath(info.dli_fname), libc)
        << "the program runs on " << info.dli_fname << ", not the fetched " << package << " " << version;

    const std::string module = loadConverter();
    ASSERT_FALSE(module.empty()) << "no loaded object ends with " << kModule;
    const std::string gconv = realPath(root + "/usr/lib/" + triplet + "/gconv");
    ASSERT_FALSE(gconv.empty()) << root << "/usr/lib/" << triplet << "/gconv: " << std::strerror(errno);
    EXPECT_EQ(realPath(module), gconv + kModule)
        << "the converter came from elsewhere than the fetched " << package << " " << version;
}
#endif

}  // namespace
