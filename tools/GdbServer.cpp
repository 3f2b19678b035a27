// GdbServer: sockets and the runs of the debug loop; the protocol itself is GdbRemote's.
//
// One thread serves the client and runs the machine. While the machine runs, a second thread
// watches the connection: the interrupt character or a closed connection asks the loop to stop,
// which it does within one frame tick. That thread touches nothing but the socket, the stop
// request and its own buffer.
#include "GdbServer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "debugger/BreakControl.h"
#include "debugger/GdbRemote.h"

namespace gdbserver {
namespace {
// Upper bound on one wait, so the loops that poll get back to their stop and done flags at least
// this often. After the machine holds, run() can spend up to this long joining the watcher.
constexpr int kPollMilliseconds = 50;

// Owns one descriptor and closes it on destruction; -1 means there is nothing to close. Copying is
// deleted because two owners would close the same number twice.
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

// A stop request that did not come from the connection: the runner's own Ctrl-C.
bool runnerInterrupted() { return loopControl.stopRequest.load(); }

// Waits until fd is readable, the runner is interrupted or the timeout passes.
bool readable(int fd) {
    // A hangup or socket error also makes poll() return above 0, so a closed connection counts as
    // readable and the recv() that follows reports it. Timeout and a failed poll both give false,
    // and the callers simply go round again.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kPollMilliseconds) > 0;
}

class Connection {
  public:
    explicit Connection(int fd) : fd_(fd) {}

    // Bytes that arrived during a run are taken before the socket is read again, which keeps the
    // client's order. The runner's interrupt is looked at when no such bytes wait.
    Outcome serve() {
        for (;;) {
            std::string input;
            input.swap(pendingInput_);
            if (input.empty()) {
                if (runnerInterrupted()) return ended(StopReason::kStopRequest);
                if (!readable(fd_)) continue;
                char buffer[4096];
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                // Zero means the client closed its side; errors other than EINTR are treated the
                // same way, as a detach.
                if (n <= 0) {
                    if (n < 0 && errno == EINTR) continue;
                    return {Outcome::Kind::kDetached, {}};
                }
                input.assign(buffer, static_cast<std::size_t>(n));
            }
            std::vector<gdb::Incoming> incoming;
            reader_.feed(input, incoming);
            for (gdb::Incoming& in : incoming) {
                // An empty result means carry on serving; a value ends the connection and drops
                // whatever is left in this batch.
                if (const auto outcome = handle(in)) return *outcome;
            }
        }
    }

  private:
    static Outcome ended(StopReason reason) {
        // The request is consumed here; left set, it would stop the next run of the loop at once.
        loopControl.stopRequest.store(false);
        return {Outcome::Kind::kEnded, reason};
    }

    // send() may take part of the data: if it takes 4 of 10 bytes, the loop goes on with the other
    // 6. MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
    // SIGPIPE that would end the process.
    bool sendRaw(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void sendPacket(std::string_view payload) {
        // The framed bytes are kept so that a nack can have exactly the same packet sent again.
        lastSent_ = gdb::framePacket(payload);
        sendRaw(lastSent_);
    }

    std::optional<Outcome> handle(const gdb::Incoming& in) {
        using Kind = gdb::Incoming::Kind;
        switch (in.kind) {
            case Kind::kAck:
                return std::nullopt;
            case Kind::kNack:
                if (!lastSent_.empty()) sendRaw(lastSent_);
                return std::nullopt;
            case Kind::kBadChecksum:
            case Kind::kTooLong:
                // Asks the client to send the packet again; the session does not see the damaged
                // one.
                sendRaw("-");
                return std::nullopt;
            case Kind::kInterrupt:
                // Nothing runs: the machine already holds where it stands.
                sendPacket(session_.stopReply({gdb::Stop::Kind::kInterrupt}));
                return std::nullopt;
            case Kind::kPacket:
                break;
        }
        // Acknowledged before it is handled, so a continue gets its ack at once and not when the
        // machine holds. The mode is also read before handle(), so a packet that changes it is
        // still answered under the old one.
        if (!session_.noAck()) sendRaw("+");
        const gdb::Reply reply = session_.handle(in.payload);
        switch (reply.action) {
            case gdb::Action::kNone:
                sendPacket(reply.payload);
                return std::nullopt;
            case gdb::Action::kKill:
                return Outcome{Outcome::Kind::kKilled, {}};
            case gdb::Action::kDetach:
                sendPacket(reply.payload);
                return Outcome{Outcome::Kind::kDetached, {}};
            case gdb::Action::kContinue:
            case gdb::Action::kStep:
                // No reply goes out here: the answer to a resume is the stop reply that run()
                // sends later.
                return run(reply.action == gdb::Action::kStep);
        }
        return std::nullopt;
    }

    // Runs the debug loop with the session's breakpoints and watchpoints until it holds, the
    // debugger interrupts it or the run ends; then the stop reply.
    std::optional<Outcome> run(bool step) {
        // The settings are copied afresh for every run, before the loop starts, so points the
        // client removed while stopped are gone.
        breakctl::settings.breakpoints = session_.breakpoints();
        breakctl::settings.watchRanges.clear();
        for (const auto& range : session_.watchpoints()) {
            breakctl::settings.watchRanges.emplace_back(range.first, range.last);
        }
        if (step) breakctl::requestStep();

        std::atomic<bool> done{false};
        std::mutex inputMutex;
        std::string arrived;
        std::thread watcher([&] {
            while (!done.load()) {
                if (!readable(fd_)) continue;
                char buffer[4096];
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // Without this flag the resulting stop would look like the runner's own
                    // Ctrl-C.
                    disconnected_.store(true);
                    requestStop();
                    return;
                }
                const std::string_view bytes(buffer, static_cast<std::size_t>(n));
                // Interrupt bytes are taken out and the rest is kept: "\x03$g#67" stops the
                // machine and leaves "$g#67" to be handled after the stop reply.
                if (bytes.find('\x03') != std::string_view::npos) {
                    interrupted_.store(true);
                    requestStop();
                }
                const std::lock_guard lock(inputMutex);
                for (char c : bytes) {
                    if (c != '\x03') arrived += c;
                }
            }
        });
        const StopReason reason = breakctl::runDebugLoop();
        // Must come before the join, since the watcher leaves its loop on this flag. The thread
        // refers to locals of this function, so it has to be joined before any return.
        done.store(true);
        watcher.join();
        pendingInput_ += arrived;
        // The loop held for something else before it saw the watcher's request: the stop that
        // was asked for has happened, so the request must not stop the next run at once.
        if (reason != StopReason::kStopRequest && (interrupted_.load() || disconnected_.load())) {
            loopControl.stopRequest.store(false);
            interrupted_.store(false);
        }

        // Tested before the reason, because no client is left to receive a stop reply.
        if (disconnected_.load()) return Outcome{Outcome::Kind::kDetached, {}};
        switch (reason) {
            case StopReason::kBreak: {
                gdb::Stop stop;
                // A hold for anything but a watchpoint goes out as the default stop; a watch hold
                // also carries what was hit.
                if (breakctl::holdReason() == breakctl::HoldReason::kWatch) {
                    stop = {gdb::Stop::Kind::kWatch, breakctl::watchHit()};
                }
                sendPacket(session_.stopReply(stop));
                return std::nullopt;
            }
            case StopReason::kStopRequest:
                // Reads and clears the flag in one step, so an interrupt is answered once and does
                // not colour the next run.
                if (interrupted_.exchange(false)) {
                    sendPacket(session_.stopReply({gdb::Stop::Kind::kInterrupt}));
                    return std::nullopt;
                }
                break;  // the runner's own Ctrl-C ends the run
            case StopReason::kInstructionLimit:
            case StopReason::kFrameLimit:
                break;
        }
        sendPacket(session_.stopReply({gdb::Stop::Kind::kExited}));
        return Outcome{Outcome::Kind::kEnded, reason};
    }

    // Borrowed: the Fd in the free function serve() closes it after this object is finished.
    int fd_;
    gdb::PacketReader reader_;
    gdb::Session session_;
    std::string lastSent_;
    std::string pendingInput_;
    // Atomic because the watcher sets these two while the serving thread owns the object.
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> disconnected_{false};
};
}  // namespace

bool parseEndpoint(const std::string& text, std::string& host, std::string& port) {
    const auto colon = text.rfind(':');
    host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
    port = colon == std::string::npos ? text : text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // ":1234" fails here for its empty host. Five digits at most keep the sum below 100000, so it
    // cannot overflow, and "70000" is then refused by the final range check.
    if (host.empty() || port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

Outcome serve(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // getaddrinfo() returns its own error codes, hence gai_strerror() and not printError().
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        std::fprintf(stderr, "pelko64-run: gdb: %s: %s\n", host.c_str(), ::gai_strerror(rc));
        return {};
    }
    Fd listener(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    const int one = 1;
    // The chain stops at the first call that fails. SO_REUSEADDR has to be set before bind() to
    // have an effect on it.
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
    // Asked back from the socket because port 0 passes parseEndpoint() and lets the system choose;
    // the message then shows the real port.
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
        if (!readable(listener.fd)) continue;
        client = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        // A signal, or a client that gave up before it was accepted, is no reason to stop
        // listening.
        if (client < 0 && errno != EINTR && errno != ECONNABORTED) {
            printError("accept");
            return {};
        }
    }
    // One client at a time: with the listener closed, further connections are refused.
    ::close(listener.fd);
    // Keeps the destructor from closing this number again, which by then may belong to another
    // descriptor.
    listener.fd = -1;
    Fd connection(client);
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::fprintf(stderr, "gdb: attached\n");
    return Connection(client).serve();
}

}  // namespace gdbserver
