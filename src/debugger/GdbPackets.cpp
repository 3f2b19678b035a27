// GdbPackets: packet framing of the GDB remote serial protocol.
#include "debugger/GdbPackets.h"

#include "debugger/DebugText.h"

namespace gdb {
namespace {
// Splits an incoming byte stream into packets, acknowledgements and interrupts, and wraps outgoing
// payloads in the same framing. The reader is a state machine that takes one byte at a time and
// keeps its state, partial payload and running sum in members, so a packet may be spread over
// several feed() calls. Both directions sum the payload bytes as they travel, with escapes still
// in place, modulo 256.
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

void appendHexByte(std::string& out, std::uint8_t b) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
}

// Shifts from the top byte down, so the text is big-endian whatever the host's order: 0x80001234
// becomes 80001234.
void appendHexWord(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        appendHexByte(out, static_cast<std::uint8_t>(v >> shift));
}

void PacketReader::feed(std::string_view bytes, std::vector<Incoming>& out) {
    for (const char c : bytes) {
        const auto u = static_cast<std::uint8_t>(c);
        switch (state_) {
            case State::kIdle:
                if (c == '$') {
                    state_ = State::kPayload;
                    payload_.clear();
                    sum_ = 0;
                    tooLong_ = false;
                } else if (c == '+') {
                    out.push_back({Incoming::Kind::kAck, {}});
                } else if (c == '-') {
                    out.push_back({Incoming::Kind::kNack, {}});
                } else if (u == 0x03) {
                    out.push_back({Incoming::Kind::kInterrupt, {}});
                }
                break;  // anything else between packets is noise
            case State::kPayload:
            case State::kEscape:
                if (c == '#' && state_ == State::kPayload) {
                    state_ = State::kChecksum1;
                    break;
                }
                if (c == '$' && state_ == State::kPayload) {
                    // A new packet start: the broken one before it is dropped.
                    payload_.clear();
                    sum_ = 0;
                    tooLong_ = false;
                    break;
                }
                sum_ = static_cast<std::uint8_t>(sum_ + u);
                if (state_ == State::kPayload && c == '}') {
                    state_ = State::kEscape;
                    break;
                }
                // The limit counts unescaped bytes. Bytes beyond it are dropped but still summed,
                // so the packet's end and checksum can be judged as usual.
                if (payload_.size() >= kPacketSize) {
                    tooLong_ = true;
                } else {
                    // A '}' followed by 0x03 yields '#', as 0x03 ^ 0x20 is 0x23.
                    payload_ += state_ == State::kEscape ? static_cast<char>(u ^ 0x20) : c;
                }
                state_ = State::kPayload;
                break;
            case State::kChecksum1:
            case State::kChecksum2: {
                const int d = hexDigitValue(c);
                if (d < 0) {
                    out.push_back({Incoming::Kind::kBadChecksum, {}});
                    state_ = State::kIdle;
                    break;
                }
                if (state_ == State::kChecksum1) {
                    given_ = static_cast<std::uint8_t>(d << 4);
                    state_ = State::kChecksum2;
                    break;
                }
                given_ = static_cast<std::uint8_t>(given_ | d);
                state_ = State::kIdle;
                // The checksum is judged before the length, so an overlong packet that was also
                // damaged counts as a bad checksum.
                if (given_ != sum_) {
                    out.push_back({Incoming::Kind::kBadChecksum, {}});
                } else if (tooLong_) {
                    out.push_back({Incoming::Kind::kTooLong, {}});
                } else {
                    out.push_back({Incoming::Kind::kPacket, std::move(payload_)});
                }
                // A moved-from string has an unspecified value, so it is emptied explicitly.
                payload_.clear();
                break;
            }
        }
    }
}

// The payload OK sums to 0x4F + 0x4B = 0x9A and is sent as $OK#9a; an empty one becomes $#00.
std::string framePacket(std::string_view payload) {
    std::string out = "$";
    std::uint8_t sum = 0;
    // Used for everything between the opening '$' and the closing '#', which both stay outside the
    // sum.
    auto put = [&](char c) {
        out += c;
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    };
    for (const char c : payload) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            put('}');
            put(static_cast<char>(c ^ 0x20));
        } else {
            put(c);
        }
    }
    out += '#';
    appendHexByte(out, sum);
    return out;
}

}  // namespace gdb
