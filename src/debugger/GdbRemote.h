// GdbRemote: the GDB remote serial protocol over byte buffers, without sockets: packet framing
// and the commands a debugger sends, answered from and applied to the machine. The runner's
// socket loop feeds it what arrives and sends what it returns; the tests and the fuzz target
// drive it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace gdb {

// The largest packet we accept or send, payload included (announced in qSupported).
inline constexpr std::size_t kPacketSize = 0x4000;

// --- Framing ---------------------------------------------------------------------------------

// What arrives on the connection, cut into its pieces.
struct Incoming {
    enum class Kind {
        kPacket,       // a well-formed packet: payload unescaped
        kBadChecksum,  // to be answered with '-'
        kTooLong,      // longer than kPacketSize: answered with '-' and dropped
        kInterrupt,    // the interrupt character (Ctrl-C in GDB), outside any packet
        kAck,          // '+'
        kNack,         // '-': send the last packet again
    };
    Kind kind;
    std::string payload;
};

// Cuts a byte stream into Incoming pieces; bytes may arrive in any split.
class PacketReader {
  public:
    void feed(std::string_view bytes, std::vector<Incoming>& out);

  private:
    enum class State { kIdle, kPayload, kEscape, kChecksum1, kChecksum2 };
    State state_ = State::kIdle;
    std::string payload_;
    std::uint8_t sum_ = 0;
    std::uint8_t given_ = 0;
    bool tooLong_ = false;
};

// "$" payload "#" checksum, with '#', '$', '}' and '*' escaped.
std::string framePacket(std::string_view payload);

// --- Commands ----------------------------------------------------------------------------------

// What the runner has to do after a command.
enum class Action {
    kNone,      // send the reply and read on
    kContinue,  // resume the run; the stop reply comes when it holds again
    kStep,      // one step of the loop, then a stop reply
    kKill,      // end the run as if its limit had been reached
    kDetach,    // send the reply, then let the run go on without the debugger
};

struct Reply {
    std::string payload;  // sent as a packet unless the action is kContinue or kStep
    Action action = Action::kNone;
};

// Why the machine holds, for the stop reply.
struct Stop {
    enum class Kind { kTrap, kInterrupt, kWatch, kExited } kind = Kind::kTrap;
    std::uint32_t watchAddress = 0;  // kWatch: the watched address that was written
};

// One debugging session: the breakpoints and watchpoints GDB set, and the protocol state.
// Registers and memory are the machine's own, read and written directly while it holds.
class Session {
  public:
    Reply handle(std::string_view packet);
    // The stop reply for a hold: "T05", "T02" or "T05watch:ADDR;" with pc, or "W00".
    std::string stopReply(const Stop& stop) const;

    // Breakpoints at virtual addresses, and write watchpoints as [first, last] ranges.
    const std::set<std::uint32_t>& breakpoints() const { return breakpoints_; }
    struct Range {
        std::uint32_t first, last;
        auto operator<=>(const Range&) const = default;
    };
    const std::set<Range>& watchpoints() const { return watchpoints_; }
    // The first watched address in [address, address + length), if any.
    bool watched(std::uint32_t address, std::uint32_t length, std::uint32_t& hit) const;

    bool noAck() const { return noAck_; }

  private:
    Reply query(std::string_view packet);
    Reply readRegisters() const;
    Reply writeRegisters(std::string_view hex);
    Reply readRegister(std::string_view args) const;
    Reply writeRegister(std::string_view args);
    Reply readMemory(std::string_view args) const;
    Reply writeMemory(std::string_view args, bool binary);
    Reply breakOrWatch(std::string_view args, bool insert);

    std::set<std::uint32_t> breakpoints_;
    std::set<Range> watchpoints_;
    bool noAck_ = false;
};

// The register numbers of our target description: r0-r31, SR, LO, HI, BadVAddr, Cause, PC,
// f0-f31, FCSR, FIR.
inline constexpr int kRegisterCount = 72;
inline constexpr int kPcRegister = 37;
// The target description (qXfer:features:read:target.xml).
const std::string& targetXml();

}  // namespace gdb
