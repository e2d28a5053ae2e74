/*
 * Plays a serial peer from a script: the constructor opens the line, and serve(), on its own
 * thread, polls it together with a stop pipe, a wake pipe and the listening socket. Received bytes
 * go from serve() to handleData(), which cuts out whole queries, and on to answer(), which picks a
 * reply by query index and sends it through writePieces() and writeAll(). lineMutex_ covers writes
 * and changes of line_ while serving, mutex_ the records that observers read; neither is held
 * across a pause. serve() and pause() both watch the stop pipe, so stop() ends a wait in either.
 */
#include "tools/sensor_sim/SensorSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sensor_sim {

namespace {

void setCloexec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// A deadline already past gives 0, because poll() takes a negative timeout as "wait for ever".
// Fractions are cut off: 299.9 ms left gives 299.
int msUntil(std::chrono::steady_clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        when - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

SensorSimulator::SensorSimulator() : SensorSimulator(Line::pty()) {}

SensorSimulator::SensorSimulator(const Line& line) : kind_(line.kind), script_{Reply::ok()} {
    if (pipe(stopPipe_) != 0 || pipe(wakePipe_) != 0) {
        // errno is saved first, as the close() calls in closeAll() may overwrite it.
        const int err = errno;
        closeAll();
        throw std::runtime_error(std::string("pipe: ") + std::strerror(err));
    }
    for (const int fd : {stopPipe_[0], stopPipe_[1], wakePipe_[0], wakePipe_[1]}) setCloexec(fd);
    try {
        switch (kind_) {
            case Line::Kind::Pty: openPty(); break;
            case Line::Kind::Socket: listenOn(line.path); break;
            case Line::Kind::Device: openDevice(line.path); break;
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so whatever was
        // opened so far has to be closed here.
        closeAll();
        throw;
    }
}

// The order matters: the thread must be joined before its descriptors close, and closeAll() resets
// listen_, which tells whether there is a socket file to remove.
SensorSimulator::~SensorSimulator() {
    stop();
    if (listen_ >= 0) ::unlink(slavePath_.c_str());
    closeAll();
}

// Works on a half-built object, since -1 marks what was never opened, and a second call finds
// nothing to close. It takes no lock, so the serving thread must not be running.
void SensorSimulator::closeAll() {
    for (int* fd : {&line_, &slave_, &listen_, &stopPipe_[0], &stopPipe_[1], &wakePipe_[0], &wakePipe_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void SensorSimulator::openPty() {
    char name[128] = {};
    if (openpty(&line_, &slave_, name, nullptr, nullptr) != 0) {
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
    slavePath_ = name;
    setCloexec(line_);
    setCloexec(slave_);
    // A fresh pty echoes and edits lines; a sensor line does neither.
    struct termios raw = {};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    // Packet mode reports the client's input flushes (for the leftover bytes).
    int on = 1;
    // From here on each read of the master starts with a control byte, which serve() strips or
    // interprets.
    ioctl(line_, TIOCPKT, &on);
}

void SensorSimulator::listenOn(const std::string& path) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // One byte is kept for the terminating zero that the cleared addr already holds: with the
    // 108-byte sun_path of Linux the longest path is 107 bytes.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        throw std::runtime_error("socket path empty or longer than " + std::to_string(sizeof addr.sun_path - 1) +
                                 " bytes: " + path);
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    // A socket left by an earlier run is replaced; anything else stays.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) throw std::runtime_error("not a socket, left alone: " + path);
        ::unlink(path.c_str());
    }
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    if (::bind(listen_, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("bind " + path + ": " + std::strerror(errno));
    }
    // Set only after bind() has created the file, which the destructor later unlinks under this
    // name.
    slavePath_ = path;
    if (::listen(listen_, 1) != 0) {
        // The text is taken before unlink(), which may change errno. The file is removed here
        // because no destructor will run.
        const std::string reason = std::strerror(errno);
        ::unlink(path.c_str());
        throw std::runtime_error("listen " + path + ": " + reason);
    }
}

void SensorSimulator::openDevice(const std::string& path) {
    // Non-blocking only for the open, which would otherwise wait for a
    // carrier on some adapters.
    line_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line_ < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    struct termios tio = {};
    if (tcgetattr(line_, &tio) != 0) throw std::runtime_error("not a serial device: " + path + ": " + std::strerror(errno));
    // The sensor's line: 115200 baud, 8 data bits, no parity, one stop bit,
    // no flow control, no modem lines, bytes passed through untouched.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    // CSIZE is a mask of several bits and must be cleared before CS8 is set. CLOCAL then makes the
    // driver ignore the modem lines, and CREAD turns the receiver on.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(line_, TCSANOW, &tio) != 0) throw std::runtime_error("set up " + path + ": " + std::strerror(errno));
    // Back to blocking mode, because writeAll() gives up on any error but EINTR: a full output
    // queue would otherwise cut a reply short.
    const int flags = fcntl(line_, F_GETFL);
    if (flags < 0 || fcntl(line_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw std::runtime_error("set " + path + " blocking: " + std::strerror(errno));
    }
    // Bytes queued before the line had its settings are thrown away, so they cannot be taken for
    // part of a query.
    tcflush(line_, TCIOFLUSH);
    slavePath_ = path;
}

void SensorSimulator::acceptClient() {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Must come before the lock below: dropClient() takes lineMutex_ itself, and a std::mutex
    // cannot be locked twice by one thread.
    if (line_ >= 0) dropClient();
    {
        std::lock_guard<std::mutex> lock(lineMutex_);
        line_ = fd;
    }
    logLine("connected");
}

void SensorSimulator::dropClient() {
    {
        std::lock_guard<std::mutex> lock(lineMutex_);
        ::close(line_);
        line_ = -1;
    }
    // Half a query from this client must not be completed by the first bytes of the next one.
    pending_.clear();
    logLine("disconnected");
}

void SensorSimulator::setScript(std::vector<Reply> script) {
    // An empty script is ignored and the present one kept, since answer() relies on at least one
    // entry when it computes size() - 1.
    if (!script.empty()) script_ = std::move(script);
}

void SensorSimulator::setLeftover(Bytes bytes, int quietMs, Pieces how) {
    leftover_ = std::move(bytes);
    leftoverQuietMs_ = quietMs;
    leftoverPieces_ = std::move(how);
}

void SensorSimulator::triggerLeftover() {
    const char byte = 'l';
    // The byte's value is never looked at; its arrival wakes poll() in serve(), which starts the
    // quiet time.
    while (::write(wakePipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

void SensorSimulator::setLog(std::FILE* log) { log_ = log; }

void SensorSimulator::start() {
    if (!thread_.joinable()) thread_ = std::thread(&SensorSimulator::serve, this);
}

void SensorSimulator::stop() {
    if (!thread_.joinable()) return;
    const char byte = 'x';
    // The byte is never read back, so the pipe stays readable: one write ends a pause deep inside
    // a reply and then the poll loop as well.
    while (::write(stopPipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
}

void SensorSimulator::writeNow(const Bytes& bytes) { writeAll(bytes.data(), bytes.size()); }

Bytes SensorSimulator::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, because the serving thread goes on appending.
    return received_;
}

int SensorSimulator::queriesSeen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

int SensorSimulator::queriesAnswered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
}

std::vector<std::chrono::steady_clock::time_point> SensorSimulator::queryTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queryTimes_;
}

std::chrono::steady_clock::time_point SensorSimulator::leftoverWrittenAt() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return leftoverAt_;
}

bool SensorSimulator::waitForQueries(int n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // repliesDone_ also counts silent replies, which answered_ does not. After ok, silent, ok a
    // wait for 3 succeeds while queriesAnswered() is 2.
    return changed_.wait_for(lock, timeout, [&] { return repliesDone_ >= n; });
}

int SensorSimulator::unreadByClient() const {
    int count = 0;
    // What the master wrote waits in the slave's input queue, so a pty is asked on the slave side.
    // Other lines are asked for their unsent output, under the lock because line_ may be closed
    // meanwhile.
    if (kind_ == Line::Kind::Pty) return ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
    std::lock_guard<std::mutex> lock(lineMutex_);
    if (line_ < 0) return -1;
    return ioctl(line_, TIOCOUTQ, &count) == 0 ? count : -1;
}

void SensorSimulator::logLine(const std::string& line) {
    if (log_ == nullptr) return;
    std::fprintf(log_, "%s\n", line.c_str());
    std::fflush(log_);
}

// Loops over partial writes and gives up silently on an error, for instance while no client is
// connected. The lock is held for one call, so bytes from writeNow() may fall between two pieces
// of a reply but not inside one.
void SensorSimulator::writeAll(const std::uint8_t* data, std::size_t len) {
    std::lock_guard<std::mutex> lock(lineMutex_);
    std::size_t done = 0;
    while (done < len) {
        // send() on a socket, so that a client gone away is no SIGPIPE.
        const ssize_t n = kind_ == Line::Kind::Socket ? ::send(line_, data + done, len - done, MSG_NOSIGNAL)
                                                       : ::write(line_, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool SensorSimulator::pause(std::chrono::microseconds time) {
    if (time.count() <= 0) return true;
    // The deadline is fixed once, so a wait broken by a signal resumes with what is left instead
    // of starting again.
    const auto until = std::chrono::steady_clock::now() + time;
    for (;;) {
        // ppoll: poll()'s milliseconds would turn a FIFO's 0.7 ms into 0 or 1.
        const auto left = std::max(until - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // The nanoseconds are split into whole seconds and rest: 1.5 s gives {1, 500000000}, 700
        // us gives {0, 700000}.
        const struct timespec wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        struct pollfd p = {stopPipe_[0], POLLIN, 0};
        const int r = ppoll(&p, 1, &wait, nullptr);
        if (r > 0) return false;
        if (r == 0) return true;
        if (errno != EINTR) return true;
    }
}

// Sizes {10, 5} on 22 bytes give 10, 5 and a last piece of 7, with a gap before the second and the
// third. Sizes beyond the end of the data are not used, and without sizes everything goes out in
// one write.
bool SensorSimulator::writePieces(const Bytes& data, const Pieces& how) {
    std::size_t offset = 0;
    for (const int size : how.sizes) {
        if (offset >= data.size()) break;
        // A negative size would become a huge number in the cast below.
        if (size <= 0) continue;
        if (offset > 0 && !pause(how.gap)) return false;
        const std::size_t take = std::min(static_cast<std::size_t>(size), data.size() - offset);
        writeAll(data.data() + offset, take);
        offset += take;
    }
    if (offset < data.size()) {
        if (offset > 0 && !pause(how.gap)) return false;
        writeAll(data.data() + offset, data.size() - offset);
    }
    return true;
}

void SensorSimulator::serve() {
    bool leftoverArmed = false;
    auto leftoverDue = std::chrono::steady_clock::time_point{};
    for (;;) {
        // poll() skips negative descriptors, so an absent client or listener needs no special
        // case. The array is rebuilt each round because line_ changes.
        struct pollfd fds[4] = {{stopPipe_[0], POLLIN, 0}, {wakePipe_[0], POLLIN, 0}, {line_, POLLIN, 0},
                                {listen_, POLLIN, 0}};
        const int r = poll(fds, 4, leftoverArmed ? msUntil(leftoverDue) : -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        if (r == 0) {
            // A timeout means the quiet time has run out. The bytes are meant to precede the first
            // query, so they are dropped once one has been seen.
            if (leftoverArmed && queriesSeen() == 0) {
                if (!writePieces(leftover_, leftoverPieces_)) return;
                logLine("leftover " + toHex(leftover_.data(), leftover_.size()));
                std::lock_guard<std::mutex> lock(mutex_);
                leftoverAt_ = std::chrono::steady_clock::now();
            }
            leftoverArmed = false;
            continue;
        }
        if (fds[1].revents != 0) {
            // One read takes up to 16 wake bytes, so several quick triggers start a single quiet
            // time.
            char drained[16];
            (void)!::read(wakePipe_[0], drained, sizeof drained);
            if (!leftover_.empty() && queriesSeen() == 0) {
                leftoverArmed = true;
                leftoverDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(leftoverQuietMs_);
            }
        }
        if (fds[3].revents != 0) acceptClient();
        if (fds[2].fd < 0 || fds[2].revents == 0) continue;
        // Without POLLIN only an error or hang-up is left. Input that is still queued sets POLLIN
        // too, so it is read first.
        if ((fds[2].revents & (POLLIN | POLLPRI)) == 0) {
            // A client that went away; a pty or device in an error state is
            // not worth spinning on.
            if (kind_ == Line::Kind::Socket) {
                dropClient();
            } else if (!pause(10)) {
                return;
            }
            continue;
        }
        std::uint8_t buf[512];
        const ssize_t n = ::read(line_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (kind_ == Line::Kind::Socket) {
                dropClient();
            } else if (!pause(10)) {
                return;
            }
            continue;
        }
        if (kind_ != Line::Kind::Pty) {
            handleData(buf, static_cast<std::size_t>(n));
        } else if (buf[0] == TIOCPKT_DATA) {
            // The control byte is not data: a client write of 11 bytes arrives here as n = 12.
            handleData(buf + 1, static_cast<std::size_t>(n - 1));
        } else if ((buf[0] & TIOCPKT_FLUSHREAD) != 0 && !leftover_.empty() && queriesSeen() == 0) {
            // Each flush restarts the quiet time: with 300 ms, flushes at 0 and 100 ms put the
            // bytes on the line at 400 ms.
            leftoverArmed = true;
            leftoverDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(leftoverQuietMs_);
        }
        if (queriesSeen() > 0) leftoverArmed = false;
    }
}

void SensorSimulator::handleData(const std::uint8_t* data, std::size_t len) {
    if (len == 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.insert(received_.end(), data, data + len);
    }
    logLine("rx " + toHex(data, len));
    // A query may arrive split over reads: 8 bytes now and 3 later are joined here and found by
    // the second search.
    pending_.insert(pending_.end(), data, data + len);
    for (;;) {
        auto it = std::search(pending_.begin(), pending_.end(), kVersionQuery.begin(), kVersionQuery.end());
        if (it == pending_.end()) break;
        // Drops the query and any noise in front of it, then searches again, as one read can hold
        // several queries.
        pending_.erase(pending_.begin(), it + static_cast<std::ptrdiff_t>(kQueryLength));
        int index = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            index = seen_++;
            queryTimes_.push_back(std::chrono::steady_clock::now());
        }
        // Called without mutex_, so observers are not held up while a reply is delayed. Further
        // input waits until the reply is out, which keeps replies in query order.
        answer(index);
    }
    // Only a possible start of the next query is worth keeping.
    if (pending_.size() >= kQueryLength) {
        // At most 10 bytes stay of the 11 that make a query, so noise cannot make the buffer grow.
        pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(kQueryLength - 1));
    }
}

void SensorSimulator::answer(int queryIndex) {
    // Past the end the last entry repeats: with 3 replies, index 5 becomes min(5, 2) = 2.
    const Reply& reply = script_[std::min(static_cast<std::size_t>(queryIndex), script_.size() - 1)];
    logLine("query " + std::to_string(queryIndex + 1) + ": " + reply.describe());
    bool sent = false;
    if (!reply.silent && pause(reply.delayMs)) {
        sent = writePieces(reply.wire(), reply.pieces);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (sent) ++answered_;
    // Counted only after the write, and for a silent reply too, so that waitForQueries() does not
    // hang on one.
    ++repliesDone_;
    changed_.notify_all();
}

}  // namespace sensor_sim
