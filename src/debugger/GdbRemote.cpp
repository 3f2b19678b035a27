// GdbRemote: packet framing and command handling of the GDB remote serial protocol.
//
// Registers are the 32-bit words this processor uses: the low words of gpr, the COP0 Status,
// BadVAddr and Cause registers, LO, HI, pc and the low words of the FPU registers as stored.
// The FPU has no control registers here, so FCSR and FIR read 0 and writes to them are dropped.
// Memory is read and written through the page table at virtual addresses, byte by byte in the
// emulated order, into the buffers, with no device side effects.
#include "debugger/GdbRemote.h"

#include <algorithm>
#include <cstdio>

#include "cpu/R4300i.h"
#include "memory/memory.h"

namespace gdb {
namespace {
constexpr char kHex[] = "0123456789abcdef";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendHexByte(std::string& out, std::uint8_t b) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
}

// A register's 32 bits in the target's byte order (big-endian), as 8 hex digits.
void appendHexWord(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        appendHexByte(out, static_cast<std::uint8_t>(v >> shift));
}

bool parseHexWord(std::string_view text, std::uint32_t& value) {
    if (text.empty() || text.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        const int d = hexValue(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    value = v;
    return true;
}

// "ADDR,LENGTH" with nothing after it.
bool parseAddressLength(std::string_view text, std::uint32_t& address, std::uint32_t& length) {
    const auto comma = text.find(',');
    return comma != std::string_view::npos && parseHexWord(text.substr(0, comma), address) &&
           parseHexWord(text.substr(comma + 1), length);
}

// A register of our description by number, or null for FCSR and FIR, which have no storage.
std::uint32_t* registerWord(int n) {
    if (n >= 0 && n < 32) return &gpr[n].lo;
    switch (n) {
        case 32:
            return &cop0[cop0reg::kStatus];
        case 33:
            return &regLo;
        case 34:
            return &regHi;
        case 35:
            return &cop0[cop0reg::kBadVAddr];
        case 36:
            return &cop0[cop0reg::kCause];
        case kPcRegister:
            return &pc;
        default:
            break;
    }
    if (n >= 38 && n < 70) return &fgr[n - 38].lo;
    return nullptr;
}

std::uint32_t readRegisterValue(int n) {
    const std::uint32_t* r = registerWord(n);
    return r != nullptr ? *r : 0;
}

// Memory reaches a buffer only where the page table maps one.
bool mapped(std::uint32_t address) { return pageOf(address) != nullptr; }

const Reply kError{"E01"};
const Reply kOk{"OK"};
const Reply kUnsupported{""};
}  // namespace

// --- Framing ---------------------------------------------------------------------------------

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
                if (payload_.size() >= kPacketSize) {
                    tooLong_ = true;
                } else {
                    payload_ += state_ == State::kEscape ? static_cast<char>(u ^ 0x20) : c;
                }
                state_ = State::kPayload;
                break;
            case State::kChecksum1:
            case State::kChecksum2: {
                const int d = hexValue(c);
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
                if (given_ != sum_) {
                    out.push_back({Incoming::Kind::kBadChecksum, {}});
                } else if (tooLong_) {
                    out.push_back({Incoming::Kind::kTooLong, {}});
                } else {
                    out.push_back({Incoming::Kind::kPacket, std::move(payload_)});
                }
                payload_.clear();
                break;
            }
        }
    }
}

std::string framePacket(std::string_view payload) {
    std::string out = "$";
    std::uint8_t sum = 0;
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

// --- Commands ----------------------------------------------------------------------------------

Reply Session::handle(std::string_view packet) {
    if (packet.empty()) return kUnsupported;
    const char command = packet.front();
    const std::string_view args = packet.substr(1);
    switch (command) {
        case '?':
            return {stopReply({})};
        case 'g':
            return args.empty() ? readRegisters() : kError;
        case 'G':
            return writeRegisters(args);
        case 'p':
            return readRegister(args);
        case 'P':
            return writeRegister(args);
        case 'm':
            return readMemory(args);
        case 'M':
            return writeMemory(args, false);
        case 'X':
            return writeMemory(args, true);
        case 'c':
        case 's': {
            // An optional address to resume at.
            if (!args.empty()) {
                std::uint32_t address = 0;
                if (!parseHexWord(args, address)) return kError;
                pc = address;
            }
            return {"", command == 'c' ? Action::kContinue : Action::kStep};
        }
        case 'k':
            return {"", Action::kKill};
        case 'D':
            return {"OK", Action::kDetach};
        case 'Z':
        case 'z':
            return breakOrWatch(args, command == 'Z');
        case 'H':
            return kOk;  // one thread: every thread choice is that thread
        case 'T':
            return kOk;  // the one thread is alive
        case 'q':
        case 'Q':
            return query(packet);
        default:
            return kUnsupported;
    }
}

Reply Session::query(std::string_view packet) {
    if (packet.starts_with("qSupported")) {
        char text[96];
        std::snprintf(text, sizeof text, "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+",
                      kPacketSize);
        return {text};
    }
    if (packet == "QStartNoAckMode") {
        noAck_ = true;
        return kOk;
    }
    if (packet == "qAttached") return {"1"};
    if (packet == "qC") return {"QC1"};
    if (packet == "qfThreadInfo") return {"m1"};
    if (packet == "qsThreadInfo") return {"l"};
    if (packet == "qSymbol::") return kOk;
    constexpr std::string_view kXfer = "qXfer:features:read:";
    if (packet.starts_with(kXfer)) {
        std::string_view rest = packet.substr(kXfer.size());
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) return kError;
        if (rest.substr(0, colon) != "target.xml") return {"E00"};
        std::uint32_t offset = 0, length = 0;
        if (!parseAddressLength(rest.substr(colon + 1), offset, length)) return kError;
        const std::string& xml = targetXml();
        if (offset >= xml.size()) return {"l"};
        // The chunk must fit a packet even with every byte escaped.
        const std::size_t n =
            std::min<std::size_t>({length, xml.size() - offset, kPacketSize / 2 - 8});
        const bool last = offset + n >= xml.size();
        return {(last ? "l" : "m") + xml.substr(offset, n)};
    }
    return kUnsupported;
}

Reply Session::readRegisters() const {
    std::string out;
    out.reserve(kRegisterCount * 8);
    for (int n = 0; n < kRegisterCount; ++n) appendHexWord(out, readRegisterValue(n));
    return {out};
}

Reply Session::writeRegisters(std::string_view hex) {
    // All registers or a prefix of them, 8 digits each.
    if (hex.size() % 8 != 0 || hex.size() > kRegisterCount * 8) return kError;
    std::vector<std::uint32_t> values;
    for (std::size_t i = 0; i < hex.size(); i += 8) {
        std::uint32_t v = 0;
        if (!parseHexWord(hex.substr(i, 8), v)) return kError;
        values.push_back(v);
    }
    for (std::size_t n = 0; n < values.size(); ++n) {
        if (std::uint32_t* r = registerWord(static_cast<int>(n))) *r = values[n];
    }
    return kOk;
}

Reply Session::readRegister(std::string_view args) const {
    std::uint32_t n = 0;
    if (!parseHexWord(args, n) || n >= kRegisterCount) return kError;
    std::string out;
    appendHexWord(out, readRegisterValue(static_cast<int>(n)));
    return {out};
}

Reply Session::writeRegister(std::string_view args) {
    const auto equals = args.find('=');
    std::uint32_t n = 0, v = 0;
    if (equals == std::string_view::npos || !parseHexWord(args.substr(0, equals), n) ||
        n >= kRegisterCount || args.size() - equals - 1 != 8 ||
        !parseHexWord(args.substr(equals + 1), v)) {
        return kError;
    }
    if (std::uint32_t* r = registerWord(static_cast<int>(n))) *r = v;
    return kOk;
}

Reply Session::readMemory(std::string_view args) const {
    std::uint32_t address = 0, length = 0;
    if (!parseAddressLength(args, address, length)) return kError;
    // A reply holds at most what fits a packet; GDB asks again for the rest.
    length = std::min<std::uint32_t>(length, (kPacketSize - 8) / 2);
    std::string out;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t a = address + i;
        if (!mapped(a)) return i == 0 ? kError : Reply{out};
        appendHexByte(out, loadByte(a));
    }
    return {out};
}

Reply Session::writeMemory(std::string_view args, bool binary) {
    const auto colon = args.find(':');
    std::uint32_t address = 0, length = 0;
    if (colon == std::string_view::npos ||
        !parseAddressLength(args.substr(0, colon), address, length)) {
        return kError;
    }
    const std::string_view data = args.substr(colon + 1);
    std::vector<std::uint8_t> bytes;
    if (binary) {
        if (data.size() != length) return kError;
        bytes.assign(data.begin(), data.end());
    } else {
        if (data.size() != std::size_t{length} * 2) return kError;
        for (std::size_t i = 0; i < data.size(); i += 2) {
            const int hi = hexValue(data[i]), lo = hexValue(data[i + 1]);
            if (hi < 0 || lo < 0) return kError;
            bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
        }
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        if (!mapped(address + i)) return kError;
    }
    for (std::uint32_t i = 0; i < length; ++i) storeByte(address + i, bytes[i]);
    return kOk;
}

Reply Session::breakOrWatch(std::string_view args, bool insert) {
    // "TYPE,ADDR,KIND", possibly followed by ";conditions", which we do not evaluate.
    args = args.substr(0, args.find(';'));
    if (args.size() < 2 || args[1] != ',') return kError;
    const char type = args[0];
    std::uint32_t address = 0, kind = 0;
    if (!parseAddressLength(args.substr(2), address, kind)) return kError;
    if (type == '0') {
        if (insert) {
            breakpoints_.insert(address);
        } else {
            breakpoints_.erase(address);
        }
        return kOk;
    }
    if (type == '2') {
        if (kind == 0 || address + (kind - 1) < address) return kError;
        const Range range{address, address + (kind - 1)};
        if (insert) {
            watchpoints_.insert(range);
        } else {
            watchpoints_.erase(range);
        }
        return kOk;
    }
    return kUnsupported;  // hardware breakpoints, read and access watchpoints
}

bool Session::watched(std::uint32_t address, std::uint32_t length, std::uint32_t& hit) const {
    if (length == 0) return false;
    const std::uint64_t last = std::uint64_t{address} + length - 1;
    for (const Range& r : watchpoints_) {
        if (r.first <= last && address <= r.last) {
            hit = std::max(address, r.first);
            return true;
        }
    }
    return false;
}

std::string Session::stopReply(const Stop& stop) const {
    std::string out;
    switch (stop.kind) {
        case Stop::Kind::kExited:
            return "W00";
        case Stop::Kind::kInterrupt:
            out = "T02";
            break;
        case Stop::Kind::kWatch:
            out = "T05watch:";
            for (int shift = 28; shift >= 0; shift -= 4)
                out += kHex[(stop.watchAddress >> shift) & 15];
            out += ';';
            break;
        case Stop::Kind::kTrap:
            out = "T05";
            break;
    }
    appendHexByte(out, kPcRegister);
    out += ':';
    appendHexWord(out, pc);
    out += ';';
    return out;
}

const std::string& targetXml() {
    static const std::string xml = [] {
        std::string x =
            "<?xml version=\"1.0\"?>\n"
            "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
            "<target version=\"1.0\">\n"
            "  <architecture>mips</architecture>\n"
            "  <feature name=\"org.gnu.gdb.mips.cpu\">\n";
        char line[96];
        for (int i = 0; i < 32; ++i) {
            std::snprintf(line, sizeof line,
                          "    <reg name=\"r%d\" bitsize=\"32\" regnum=\"%d\"/>\n", i, i);
            x += line;
        }
        x += "    <reg name=\"lo\" bitsize=\"32\" regnum=\"33\"/>\n"
             "    <reg name=\"hi\" bitsize=\"32\" regnum=\"34\"/>\n"
             "    <reg name=\"pc\" bitsize=\"32\" regnum=\"37\"/>\n"
             "  </feature>\n"
             "  <feature name=\"org.gnu.gdb.mips.cp0\">\n"
             "    <reg name=\"status\" bitsize=\"32\" regnum=\"32\"/>\n"
             "    <reg name=\"badvaddr\" bitsize=\"32\" regnum=\"35\"/>\n"
             "    <reg name=\"cause\" bitsize=\"32\" regnum=\"36\"/>\n"
             "  </feature>\n"
             "  <feature name=\"org.gnu.gdb.mips.fpu\">\n";
        for (int i = 0; i < 32; ++i) {
            std::snprintf(
                line, sizeof line,
                "    <reg name=\"f%d\" bitsize=\"32\" type=\"ieee_single\" regnum=\"%d\"/>\n", i,
                38 + i);
            x += line;
        }
        x += "    <reg name=\"fcsr\" bitsize=\"32\" group=\"float\" regnum=\"70\"/>\n"
             "    <reg name=\"fir\" bitsize=\"32\" group=\"float\" regnum=\"71\"/>\n"
             "  </feature>\n"
             "</target>\n";
        return x;
    }();
    return xml;
}

}  // namespace gdb
