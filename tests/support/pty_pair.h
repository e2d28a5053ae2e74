// PtyPair: a pseudo-terminal for tests of serial code. The master side plays
// the remote device; the code under test opens slavePath() itself.
//
// Ownership: owns both descriptors and closes them on destruction. It keeps
// the slave open so that the line does not hang up when the code under test
// closes its own descriptor. Creating one ignores SIGHUP for the process: a
// pty opened without O_NOCTTY (by a test's own open) could become the
// controlling terminal of a session-leading test process.
#ifndef TESTS_SUPPORT_PTY_PAIR_H
#define TESTS_SUPPORT_PTY_PAIR_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class PtyPair {
public:
    // Fails the current test (ADD_FAILURE) when no pty can be made; the
    // descriptors are then -1.
    PtyPair();
    ~PtyPair();

    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string& slavePath() const { return slavePath_; }

    // Writes bytes into the master (they arrive at the slave).
    void send(const std::vector<std::uint8_t>& bytes) const;
    // Reads what the slave side wrote, until `want` bytes arrived or the
    // line stayed quiet for `quiet`.
    std::vector<std::uint8_t> receive(std::size_t want, std::chrono::milliseconds quiet) const;
    // Closes the master: the remote device is gone, and a reader of the
    // slave sees end of input once it has read what was sent.
    void closeMaster();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

#endif
