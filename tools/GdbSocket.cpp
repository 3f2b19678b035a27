// GdbSocket: the runner's socket loop around gdb::Server, which serves the protocol and runs the
// machine.
//
// One thread serves the client and runs the machine. While the machine runs, a second thread
// watches the connection: it cuts what arrives into pieces, and the first interrupt character or
// a closed connection asks the loop to stop, which it does within one frame tick. That thread
// touches nothing but the socket, the stop request and the queue of what arrived, which the
// serving thread reads only once the watcher has been joined. The watcher waits on the socket and
// on an event the serving thread signals when the run has held, so the stop reply goes out as
// soon as the machine holds, not at the next poll.
//
// Nothing grows without bound: while stopped, more is read only once everything read before has
// been handled; while running, reading stops once a few packets' worth waits, and TCP makes the
// client wait. Sends wait for a slow client, but never past the runner's own interrupt.
#include "GdbSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <thread>
#include <vector>

#include "debugger/GdbServer.h"
#include "debugger/History.h"

namespace gdbserver {
namespace {
// How long a wait on a socket lasts before the runner's own interrupt is looked at again. No
// reply waits for it: replies go out as soon as there is something to answer. A test sets it
// long (PELKO64_GDB_POLL_MS) to show exactly that: a reply that waited for a poll would then
// take seconds.
int pollMilliseconds() {
    static const int ms = [] {
        const char* text = std::getenv("PELKO64_GDB_POLL_MS");
        const int value = text != nullptr ? std::atoi(text) : 0;
        return value > 0 && value <= 60000 ? value : 50;
    }();
    return ms;
}
// What the watcher keeps at most before it stops reading: a few packets.
constexpr std::size_t kQueueBound = 4 * gdb::kPacketSize;

std::atomic<bool> runnerInterrupt{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

void printError(const std::string& what) {
    std::fprintf(stderr, "pelko64-run: gdb: %s: %s\n", what.c_str(), std::strerror(errno));
}

bool runnerInterrupted() { return runnerInterrupt.load(); }

// Waits until fd has one of `events`, or the timeout passes; the events that came.
short waitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, pollMilliseconds()) > 0 ? p.revents : 0;
}

class Connection {
  public:
    Connection(int fd, gdb::ExecFile offered)
        : fd_(fd), server_(std::move(offered)), held_(::eventfd(0, EFD_CLOEXEC)) {}

    Outcome serve() {
        if (held_.fd < 0) {
            printError("eventfd");
            return {Outcome::Kind::kFailed, {}};
        }
        for (;;) {
            if (runnerInterrupted()) return ended(StopReason::kStopRequest);
            if (queue_.empty()) {
                if (!readWhileStopped()) return {Outcome::Kind::kDetached, {}};
                continue;
            }
            gdb::Incoming in = std::move(queue_.front());
            queue_.pop_front();
            if (const auto outcome = handle(in)) return *outcome;
        }
    }

  private:
    static Outcome ended(StopReason reason) {
        loopControl.stopRequest.store(false);
        return {Outcome::Kind::kEnded, reason};
    }

    // One read into the queue, if anything arrives within the poll time; false once the
    // connection has closed.
    bool readWhileStopped() {
        if ((waitFor(fd_, POLLIN) & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) return false;
        std::vector<gdb::Incoming> pieces;
        reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), pieces);
        for (gdb::Incoming& piece : pieces) queue_.push_back(std::move(piece));
        return true;
    }

    // Sends everything, waiting for a client that reads slowly; false when the connection failed
    // or the runner was interrupted meanwhile.
    bool sendRaw(std::string_view bytes) {
        while (!bytes.empty()) {
            if (runnerInterrupted()) return false;
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                waitFor(fd_, POLLOUT);
                continue;
            }
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    std::optional<Outcome> handle(const gdb::Incoming& in) {
        std::string send;
        const gdb::Action action = server_.receive(in, send);
        if (!send.empty()) sendRaw(send);
        switch (action) {
            case gdb::Action::kNone:
                return std::nullopt;
            case gdb::Action::kKill:
                return Outcome{Outcome::Kind::kKilled, {}};
            case gdb::Action::kDetach:
                return Outcome{Outcome::Kind::kDetached, {}};
            case gdb::Action::kContinue:
            case gdb::Action::kStep:
            case gdb::Action::kReverseStep:
            case gdb::Action::kReverseContinue:
                return run(action);
        }
        return std::nullopt;
    }

    // Runs the machine for a resuming command until it holds, the debugger interrupts it or the
    // run ends; then the stop reply.
    std::optional<Outcome> run(gdb::Action action) {
        // An interrupt that came with the command, in the same read, stops the run at once.
        bool interruptQueued = false;
        std::erase_if(queue_, [&](const gdb::Incoming& in) {
            const bool interrupt = in.kind == gdb::Incoming::Kind::kInterrupt;
            interruptQueued = interruptQueued || interrupt;
            return interrupt;
        });
        interrupted_ = interruptQueued;
        if (interruptQueued) requestStop();
        disconnected_ = false;

        std::atomic<bool> done{false};
        std::thread watcher([&] { watch(done); });
        gdb::Stop stop;
        const StopReason reason = server_.run(action, stop);
        done.store(true);
        const std::uint64_t one = 1;
        (void)!::write(held_.fd, &one, sizeof one);
        watcher.join();
        std::uint64_t count = 0;
        (void)!::read(held_.fd, &count, sizeof count);
        // The stop request the connection made has been consumed with the run; only the
        // runner's own stays.
        loopControl.stopRequest.store(false);
        if (runnerInterrupted()) requestStop();
        interrupted_.store(false);

        if (disconnected_.load()) return Outcome{Outcome::Kind::kDetached, {}};
        switch (reason) {
            case StopReason::kBreak:
                sendRaw(server_.stopPacket(stop));
                return std::nullopt;
            case StopReason::kStopRequest:
                if (!runnerInterrupted()) {
                    sendRaw(server_.stopPacket(stop));
                    return std::nullopt;
                }
                break;  // the runner's own Ctrl-C ends the run
            case StopReason::kInstructionLimit:
            case StopReason::kFrameLimit:
                break;
        }
        // The run has ended: tell the client if it listens, without waiting for it.
        const std::string exited = server_.stopPacket({gdb::Stop::Kind::kExited});
        (void)::send(fd_, exited.data(), exited.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        loopControl.stopRequest.store(false);
        return Outcome{Outcome::Kind::kEnded, reason};
    }

    // Waits without a timeout until the socket has one of `events` or the run has held; the
    // socket's events that came (none when the run held).
    short waitWhileRunning(short events) {
        pollfd p[2] = {{fd_, events, 0}, {held_.fd, POLLIN, 0}};
        if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN) != 0) return 0;
        return p[0].revents;
    }

    // The watcher thread's loop while the machine runs.
    void watch(const std::atomic<bool>& done) {
        std::size_t queued = 0;
        for (const gdb::Incoming& in : queue_) queued += in.payload.size() + 4;
        while (!done.load()) {
            if (queued >= kQueueBound) {
                // Enough waits: read no more, but still notice a connection that closes.
                if ((waitWhileRunning(POLLRDHUP) & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                    disconnected_.store(true);
                    requestStop();
                    return;
                }
                continue;
            }
            if ((waitWhileRunning(POLLIN) & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                disconnected_.store(true);
                requestStop();
                return;
            }
            std::vector<gdb::Incoming> pieces;
            reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), pieces);
            for (gdb::Incoming& piece : pieces) {
                if (piece.kind == gdb::Incoming::Kind::kInterrupt) {
                    // The first stops the run; more before it has stopped ask for nothing more.
                    if (!interrupted_.exchange(true)) requestStop();
                    continue;
                }
                queued += piece.payload.size() + 4;
                queue_.push_back(std::move(piece));
            }
        }
    }

    int fd_;
    gdb::PacketReader reader_;
    gdb::Server server_;
    Fd held_;                          // signalled by the serving thread once the run has held
    std::deque<gdb::Incoming> queue_;  // arrived, not yet handled
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> disconnected_{false};
};
}  // namespace

void interruptFromRunner() {
    runnerInterrupt.store(true);
    requestStop();
}

bool parseEndpoint(const std::string& text, std::string& host, std::string& port) {
    const auto colon = text.rfind(':');
    host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    port = colon == std::string::npos ? text : text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

Outcome serve(const Options& options) {
    const std::string& host = options.host;
    const std::string& port = options.port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        std::fprintf(stderr, "pelko64-run: gdb: %s: %s\n", host.c_str(), ::gai_strerror(rc));
        return {};
    }
    Fd listener(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    const int one = 1;
    if (listener.fd < 0 ||
        ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listener.fd, found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(listener.fd, 1) != 0) {
        ::freeaddrinfo(found);
        printError(host + ":" + port);
        return {};
    }
    ::freeaddrinfo(found);

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&bound), &length);
    const unsigned boundPort = bound.ss_family == AF_INET6
                                   ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    std::fprintf(stderr, "gdb: listening on %s:%u\n", host.c_str(), boundPort);

    int client = -1;
    while (client < 0) {
        if (runnerInterrupted()) {
            loopControl.stopRequest.store(false);
            return {Outcome::Kind::kEnded, StopReason::kStopRequest};
        }
        if ((waitFor(listener.fd, POLLIN) & POLLIN) == 0) continue;
        client = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0 && errno != EINTR && errno != ECONNABORTED) {
            printError("accept");
            return {};
        }
    }
    // One client at a time: with the listener closed, further connections are refused.
    ::close(listener.fd);
    listener.fd = -1;
    Fd connection(client);
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::fprintf(stderr, "gdb: attached\n");
    // The history begins where the debugger found the machine.
    if (options.historyBytes != 0) history::start(options.historyBytes);
    const Outcome outcome = Connection(client, options.offered).serve();
    history::reset();
    return outcome;
}

}  // namespace gdbserver
