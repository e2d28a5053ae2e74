// The preloaded pty shim, loaded with dlopen so that its ioctl can be called
// side by side with the C library's. Built only where the library exists
// (host builds); elsewhere the cases report themselves skipped.
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#ifdef SC_PTY_PRELOAD_PATH
#include <dlfcn.h>
#endif

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

class PtyPreload : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef SC_PTY_PRELOAD_PATH
        handle_ = dlopen(SC_PTY_PRELOAD_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        shimIoctl_ = reinterpret_cast<IoctlFn>(dlsym(handle_, "ioctl"));
        ASSERT_NE(shimIoctl_, nullptr);
        ASSERT_NE(pty_.slave(), -1);
#else
        GTEST_SKIP() << "no preload library in this build";
#endif
    }
    void TearDown() override {
#ifdef SC_PTY_PRELOAD_PATH
        if (handle_ != nullptr) dlclose(handle_);
#endif
    }

    void* handle_ = nullptr;
    IoctlFn shimIoctl_ = nullptr;
    PtyPair pty_;
};

TEST_F(PtyPreload, LineStatusOnPtySlaveIsTransmitterEmpty) {
    // Without the shim a pty refuses the request.
    unsigned int status = 0xFFFFFFFFu;
    ASSERT_EQ(ioctl(pty_.slave(), TIOCSERGETLSR, &status), -1);

    status = 0xFFFFFFFFu;
    EXPECT_EQ(shimIoctl_(pty_.slave(), TIOCSERGETLSR, &status), 0);
    EXPECT_EQ(status, static_cast<unsigned int>(TIOCSER_TEMT));
}

TEST_F(PtyPreload, LineStatusElsewhereGoesToTheSystem) {
    unsigned int status = 0xFFFFFFFFu;
    errno = 0;
    EXPECT_EQ(shimIoctl_(pty_.master(), TIOCSERGETLSR, &status), -1);
    EXPECT_EQ(errno, ENOTTY);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    errno = 0;
    EXPECT_EQ(shimIoctl_(fds[0], TIOCSERGETLSR, &status), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(status, 0xFFFFFFFFu);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(PtyPreload, OtherRequestsOnPtySlaveAreForwarded) {
    struct winsize set = {};
    set.ws_row = 24;
    set.ws_col = 132;
    ASSERT_EQ(shimIoctl_(pty_.slave(), TIOCSWINSZ, &set), 0);
    struct winsize got = {};
    ASSERT_EQ(ioctl(pty_.slave(), TIOCGWINSZ, &got), 0);
    EXPECT_EQ(got.ws_col, 132);
}

}  // namespace
