// GdbSocket: the runner's GDB remote-protocol server: the socket, one client at a time; the
// protocol and the runs between commands are gdb::Server's (src/debugger/GdbServer.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "debugger/GdbTarget.h"
#include "emulation/Loop.h"

namespace gdbserver {

// Splits "[HOST:]PORT" (HOST defaults to 127.0.0.1; an IPv6 address goes in brackets) into its
// parts; false for anything else. Port 0 picks a free port.
bool parseEndpoint(const std::string& text, std::string& host, std::string& port);

// The runner's own interrupt (SIGINT, SIGTERM): safe to call from a signal handler. It ends the
// run, whatever the client does; the client's interrupt character only stops it.
void interruptFromRunner();

// How a session ended.
struct Outcome {
    enum class Kind {
        kFailed,    // the socket could not be set up; the error was printed
        kEnded,     // the run reached a stop reason of its own (a limit, Ctrl-C on the runner)
        kKilled,    // the debugger's kill: the run ends as if its limit had been reached
        kDetached,  // detach or a closed connection: the run goes on without the debugger
    } kind = Kind::kFailed;
    std::optional<StopReason> reason;  // kEnded: why
};

struct Options {
    std::string host, port;
    gdb::ExecFile offered;         // the executable GDB is given
    std::size_t historyBytes = 0;  // the memory reverse execution may keep; 0: none
};

// Listens on host:port, prints "gdb: listening on HOST:PORT", waits for one debugger (further
// connections are refused) and serves it. The machine is powered on and has not executed its
// first instruction; the first stop reported is a trap there.
Outcome serve(const Options& options);

}  // namespace gdbserver
