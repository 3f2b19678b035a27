// GdbRemote: the commands of the GDB remote serial protocol, answered from and applied to the
// machine, without sockets: a packet's payload in, the reply and what the machine has to do out.
// The framing is GdbPackets', the registers and the target description GdbTarget's, and the
// runs between commands GdbServer's. Breakpoints and watchpoints go to the break controller,
// which owns them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "debugger/GdbPackets.h"
#include "debugger/GdbTarget.h"

namespace gdb {

// What the runner has to do after a command.
enum class Action {
    kNone,             // send the reply and read on
    kContinue,         // resume the run; the stop reply comes when it holds again
    kStep,             // one step of the loop, then a stop reply
    kReverseStep,      // back to the state before the last step, then a stop reply
    kReverseContinue,  // back to the last break or watch hit, or the history's start
    kKill,             // end the run as if its limit had been reached
    kDetach,           // send the reply, then let the run go on without the debugger
};

struct Reply {
    std::string payload;  // sent as a packet unless the action resumes the machine
    Action action = Action::kNone;
};

// Why the machine holds, for the stop reply.
struct Stop {
    enum class Kind { kTrap, kInterrupt, kWatch, kHistoryBegin, kExited } kind = Kind::kTrap;
    std::uint32_t watchAddress = 0;  // kWatch: the watched address that was written
};

// Host I/O answers with GDB's own errno numbers (the protocol fixes them), in hexadecimal as
// every number of the protocol.
namespace fileio {
inline constexpr int kEnoent = 2, kEbadf = 9, kEacces = 13, kEinval = 22, kEmfile = 24;
}

// One debugging session: the protocol state and the file offered. Registers and memory are the
// machine's own, read and written directly while it holds; memory is reached only where the
// page table maps a buffer.
class Session {
  public:
    Session() : Session(builtInExecFile()) {}
    explicit Session(ExecFile offered);

    Reply handle(std::string_view packet);
    // The stop reply for a hold: "T05", "T02", "T05watch:ADDR;" or "T05replaylog:begin;" with
    // pc, or "W00".
    std::string stopReply(const Stop& stop) const;

    bool noAck() const { return noAck_; }
    // Counts the commands that changed registers or memory.
    std::uint64_t changes() const { return changes_; }

    // A command: the packet's first characters, and whether the packet must be exactly them.
    struct Command {
        std::string_view prefix;
        bool exact;
        Reply (Session::*handler)(std::string_view args);
    };

  private:
    static const Command kCommands[];

    Reply stopStatus(std::string_view args);
    Reply resume(std::string_view args);
    Reply resumeStep(std::string_view args);
    Reply reverseStep(std::string_view args);
    Reply reverseContinue(std::string_view args);
    Reply kill(std::string_view args);
    Reply detach(std::string_view args);
    Reply insert(std::string_view args);
    Reply remove(std::string_view args);
    Reply threadOk(std::string_view args);
    Reply writeMemoryHex(std::string_view args);
    Reply writeMemoryBinary(std::string_view args);
    Reply query(std::string_view packet);
    Reply hostIo(std::string_view packet);
    Reply readRegisters(std::string_view args);
    Reply writeRegisters(std::string_view hex);
    Reply readRegister(std::string_view args);
    Reply writeRegister(std::string_view args);
    Reply readMemory(std::string_view args);
    Reply writeMemory(std::string_view args, bool binary);
    Reply breakOrWatch(std::string_view args, bool insert);

    ExecFile offered_;
    static constexpr std::size_t kOpenFiles = 8;
    std::array<bool, kOpenFiles> open_{};  // host I/O descriptors 3.. of the offered file
    bool noAck_ = false;
    std::uint64_t changes_ = 0;
};

}  // namespace gdb
