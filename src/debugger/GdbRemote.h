// GdbRemote: the GDB remote serial protocol over byte buffers, without sockets: packet framing
// and the commands a debugger sends, answered from and applied to the machine. The runner's
// socket loop feeds it what arrives and sends what it returns; the tests and the fuzz target
// drive it directly. Breakpoints and watchpoints go to the break controller, which owns them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// --- Registers ---------------------------------------------------------------------------------

// One register of our target description; its number is its row in registerTable(). Registers
// are the 32-bit words this processor uses: the low words of gpr and fgr, the COP0 Status,
// BadVAddr and Cause registers, LO, HI and pc.
struct RegisterInfo {
    const char* name;
    const char* feature;  // org.gnu.gdb.mips.cpu, .cp0 or .fpu
    const char* type;     // nullptr for a plain integer
    std::uint32_t* word;  // the storage; nullptr for one that reads 0 and drops writes
    bool writable;        // r0 reads 0 for the debugger as for the processor
};
inline constexpr int kRegisterCount = 72;
inline constexpr int kPcRegister = 37;
const std::array<RegisterInfo, kRegisterCount>& registerTable();
// The target description (qXfer:features:read:target.xml), made from the table.
const std::string& targetXml();

// --- The executable offered to GDB -------------------------------------------------------------

// GDB asks for the target's executable (qXfer:exec-file:read) and reads it with host I/O
// (vFile:...), taking the byte order, the architecture and any symbols from it. The session
// offers exactly one file and answers host I/O for that name only.
struct ExecFile {
    std::string name;      // the absolute name GDB is given
    std::string contents;  // the file's bytes
};
// A 52-byte big-endian MIPS ELF header with no sections and no segments: enough for GDB to know
// the machine when the user has no ELF of the program.
ExecFile builtInExecFile();

// --- Commands ----------------------------------------------------------------------------------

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

  private:
    Reply query(std::string_view packet);
    Reply hostIo(std::string_view packet);
    Reply readRegisters() const;
    Reply writeRegisters(std::string_view hex);
    Reply readRegister(std::string_view args) const;
    Reply writeRegister(std::string_view args);
    Reply readMemory(std::string_view args) const;
    Reply writeMemory(std::string_view args, bool binary);
    Reply breakOrWatch(std::string_view args, bool insert);

    ExecFile offered_;
    static constexpr std::size_t kOpenFiles = 8;
    std::array<bool, kOpenFiles> open_{};  // host I/O descriptors 3.. of the offered file
    bool noAck_ = false;
    std::uint64_t changes_ = 0;
};

}  // namespace gdb
