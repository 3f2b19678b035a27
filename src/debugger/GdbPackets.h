// GdbPackets: the framing of the GDB remote serial protocol over byte buffers, without sockets:
// what arrives cut into packets, acknowledgements and interrupts, and payloads framed to send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gdb {

// The largest packet we accept or send, payload included (announced in qSupported).
inline constexpr std::size_t kPacketSize = 0x4000;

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

// Appends a byte as two lower-case hexadecimal digits, and a 32-bit word as eight in the
// target's byte order (big-endian): the protocol's way of writing registers and memory.
void appendHexByte(std::string& out, std::uint8_t b);
void appendHexWord(std::string& out, std::uint32_t v);

}  // namespace gdb
