// PtyFarEnd: the far end of a serial line played by a pty's master side. It
// reads everything that arrives there on its own thread from construction
// on, so that a writer on the slave side never stalls on a full pty buffer,
// and tells where the writer's bytes end without guessing from a quiet time:
// once the code under test has returned, a marker is written through a slave
// descriptor behind its bytes, and everything that arrived before the marker
// is what the code sent.
//
//   PtyPair pty;
//   PtyFarEnd farEnd(pty.master());
//   uart.write(query, 11);
//   farEnd.receivedBeforeMarker(pty.slave())    // the 11 bytes, nothing more
//
// The master must not be read by anyone else while this exists. The slave
// must be in raw mode (no output processing), as UART::open leaves it.
#ifndef TESTS_SUPPORT_PTYFAREND_H
#define TESTS_SUPPORT_PTYFAREND_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class PtyFarEnd {
public:
    // The marker: bytes that no protocol of this system sends.
    static const std::vector<std::uint8_t> kMarker;

    explicit PtyFarEnd(int master);
    // Stops and joins the reading thread.
    ~PtyFarEnd();

    PtyFarEnd(const PtyFarEnd&) = delete;
    PtyFarEnd& operator=(const PtyFarEnd&) = delete;

    // Writes kMarker through slave and waits (10 s at most) until it has
    // arrived; returns every byte that arrived before it. Fails the running
    // test (ADD_FAILURE) when the marker cannot be written or does not come,
    // and then returns what arrived.
    std::vector<std::uint8_t> receivedBeforeMarker(int slave);

private:
    void readLoop();

    int master_;
    int stopPipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::uint8_t> received_;
    bool ended_ = false;  // the master reported end of input or an error
    std::thread thread_;
};

#endif
