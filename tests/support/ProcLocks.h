// processBlockedOnFile: whether the kernel shows a process waiting for a
// record lock (fcntl) on a file, read from /proc/locks. A test that keeps a
// file locked can so see that another process waits for it, instead of
// hoping that a pause was long enough for it to get there.
//
//   EXPECT_TRUE(waitForState([&] { return processBlockedOnFile(child, path) || granted(); }));
#ifndef TESTS_SUPPORT_PROCLOCKS_H
#define TESTS_SUPPORT_PROCLOCKS_H

#include <sys/types.h>

#include <string>

// True when /proc/locks lists pid blocked ("->") on a lock of the file at
// path (matched by inode). False when the file or /proc/locks cannot be
// read.
bool processBlockedOnFile(pid_t pid, const std::string& path);

#endif
