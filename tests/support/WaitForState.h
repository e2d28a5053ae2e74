// waitForState: waits for a state that other threads or processes bring
// about, by looking at it, not by waiting a time that is hoped to be long
// enough.
//
//   ASSERT_TRUE(waitForState([&] { return done.load(); }));
#ifndef TESTS_SUPPORT_WAITFORSTATE_H
#define TESTS_SUPPORT_WAITFORSTATE_H

#include <functional>

// Polls done() until it is true (true), for at most a minute (false: the
// state never came). The pause between polls is short (0.2 ms).
bool waitForState(const std::function<bool()>& done);

#endif
