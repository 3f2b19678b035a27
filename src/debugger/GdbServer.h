// GdbServer: serving one GDB client without sockets: what arrives while the machine holds is
// answered (acknowledgements, resends, the session's replies), and a resuming command runs the
// debug loop or the history until the machine holds again. The runner's socket loop (and any
// other front end that offers GDB) moves the bytes and may stop a run with requestStop from
// another thread; everything else is here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "debugger/GdbRemote.h"
#include "emulation/Loop.h"

namespace gdb {

class Server {
  public:
    explicit Server(ExecFile offered) : session_(std::move(offered)) {}

    // One piece that arrived while the machine holds: what to send now goes to `send`, and the
    // action says what the front end does next (for a resuming one: run, then send the stop).
    Action receive(const Incoming& in, std::string& send);

    // Runs the machine for a resuming action until it holds, a stop request comes or the run
    // ends; `stop` is then what the stop reply says. The stop request the run consumed is
    // cleared however it ends: it must not stop the next run.
    StopReason run(Action action, Stop& stop);

    // The framed stop reply, remembered for a resend.
    std::string stopPacket(const Stop& stop);
    // The framed packet for a payload, remembered for a resend.
    std::string packet(std::string_view payload);

  private:
    Session session_;
    std::string lastSent_;
    std::uint64_t changesCheckpointed_ = 0;
};

}  // namespace gdb
