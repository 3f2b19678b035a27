// GdbRemote: packet framing and command handling of the GDB remote serial protocol.
//
// The FPU has no control registers here, so FCSR and FIR read 0 and writes to them are dropped.
// Memory is read and written through the page table at virtual addresses, byte by byte in the
// emulated order, into the buffers, with no device side effects. An address whose page reaches
// no buffer (the shared page every unmapped address reads) is not memory for the debugger.
#include "debugger/GdbRemote.h"

#include <algorithm>
#include <cstdio>

#include "cpu/R4300i.h"
#include "debugger/BreakControl.h"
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

std::uint32_t readRegisterValue(int n) {
    const std::uint32_t* r = registerTable()[static_cast<std::size_t>(n)].word;
    return r != nullptr ? *r : 0;
}
void writeRegisterValue(int n, std::uint32_t v) {
    const RegisterInfo& r = registerTable()[static_cast<std::size_t>(n)];
    if (r.word != nullptr && r.writable) *r.word = v;
}

// Whether the debugger may reach the byte at `address`: its page maps a buffer.
bool mapped(std::uint32_t address) {
    const std::uint8_t* page = pageOf(address);
    return page != nullptr && page != unmappedPage;
}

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

Session::Session(ExecFile offered) : offered_(std::move(offered)) {}

Reply Session::handle(std::string_view packet) {
    if (packet.empty()) return kUnsupported;
    if (packet == "bs") return {"", Action::kReverseStep};
    if (packet == "bc") return {"", Action::kReverseContinue};
    if (packet.starts_with("vFile:")) return hostIo(packet.substr(6));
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
                ++changes_;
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

namespace {
// An object read in chunks ("qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH"): "m" and more to come or
// "l" and the last part.
Reply xferChunk(std::string_view range, const std::string& object) {
    std::uint32_t offset = 0, length = 0;
    if (!parseAddressLength(range, offset, length)) return kError;
    if (offset >= object.size()) return {"l"};
    // The chunk must fit a packet even with every byte escaped.
    const std::size_t n =
        std::min<std::size_t>({length, object.size() - offset, kPacketSize / 2 - 8});
    const bool last = offset + n >= object.size();
    return {(last ? "l" : "m") + object.substr(offset, n)};
}
}  // namespace

Reply Session::query(std::string_view packet) {
    if (packet.starts_with("qSupported")) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "PacketSize=%zx;qXfer:features:read+;qXfer:exec-file:read+;"
                      "QStartNoAckMode+;ReverseStep+;ReverseContinue+",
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
    constexpr std::string_view kFeatures = "qXfer:features:read:";
    if (packet.starts_with(kFeatures)) {
        const std::string_view rest = packet.substr(kFeatures.size());
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) return kError;
        if (rest.substr(0, colon) != "target.xml") return {"E00"};
        return xferChunk(rest.substr(colon + 1), targetXml());
    }
    constexpr std::string_view kExecFile = "qXfer:exec-file:read:";
    if (packet.starts_with(kExecFile)) {
        // The annex is the process id, or empty: there is one program.
        const std::string_view rest = packet.substr(kExecFile.size());
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) return kError;
        return xferChunk(rest.substr(colon + 1), offered_.name);
    }
    return kUnsupported;
}

// Host I/O: "F" and a result, "F-1,ERRNO" for a failure, with GDB's own errno numbers. Only the
// offered file can be opened, read-only; nothing of the host's file system is reached.
Reply Session::hostIo(std::string_view packet) {
    constexpr int kEnoent = 2, kEbadf = 9, kEacces = 13, kEinval = 22, kEmfile = 24;
    auto failure = [](int error) { return Reply{"F-1," + std::to_string(error)}; };
    const auto colon = packet.find(':');
    if (colon == std::string_view::npos) return kUnsupported;
    const std::string_view op = packet.substr(0, colon);
    std::string_view args = packet.substr(colon + 1);
    // Comma-separated hexadecimal numbers.
    auto numbers = [&](std::size_t count, std::uint32_t* out) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto comma = args.find(',');
            const bool last = i + 1 == count;
            if (last != (comma == std::string_view::npos)) return false;
            if (!parseHexWord(args.substr(0, comma), out[i])) return false;
            args = last ? std::string_view{} : args.substr(comma + 1);
        }
        return true;
    };
    auto descriptor = [&](std::uint32_t fd) {
        return fd >= 3 && fd - 3 < kOpenFiles && open_[fd - 3];
    };
    if (op == "setfs") {
        std::uint32_t pid = 0;
        return numbers(1, &pid) ? Reply{"F0"} : failure(kEinval);
    }
    if (op == "open") {
        // "HEXNAME,FLAGS,MODE"
        const auto comma = args.find(',');
        if (comma == std::string_view::npos || comma % 2 != 0) return failure(kEinval);
        std::string name;
        for (std::size_t i = 0; i < comma; i += 2) {
            const int hi = hexValue(args[i]), lo = hexValue(args[i + 1]);
            if (hi < 0 || lo < 0) return failure(kEinval);
            name += static_cast<char>(hi << 4 | lo);
        }
        args = args.substr(comma + 1);
        std::uint32_t flagsAndMode[2] = {};
        if (!numbers(2, flagsAndMode)) return failure(kEinval);
        if (name != offered_.name) return failure(kEnoent);
        if ((flagsAndMode[0] & 3) != 0) return failure(kEacces);  // read-only
        for (std::size_t i = 0; i < kOpenFiles; ++i) {
            if (!open_[i]) {
                open_[i] = true;
                return {"F" + std::to_string(i + 3)};
            }
        }
        return failure(kEmfile);
    }
    if (op == "close") {
        std::uint32_t fd = 0;
        if (!numbers(1, &fd) || !descriptor(fd)) return failure(kEbadf);
        open_[fd - 3] = false;
        return {"F0"};
    }
    if (op == "pread") {
        std::uint32_t v[3] = {};  // fd, count, offset
        if (!numbers(3, v)) return failure(kEinval);
        if (!descriptor(v[0])) return failure(kEbadf);
        const std::string& data = offered_.contents;
        // The data goes as binary; every byte may need an escape.
        const std::size_t from = std::min<std::size_t>(v[2], data.size());
        const std::size_t n =
            std::min<std::size_t>({v[1], data.size() - from, kPacketSize / 2 - 16});
        char head[16];
        std::snprintf(head, sizeof head, "F%zx;", n);
        return {head + data.substr(from, n)};
    }
    if (op == "fstat") {
        std::uint32_t fd = 0;
        if (!numbers(1, &fd) || !descriptor(fd)) return failure(kEbadf);
        // GDB's struct stat, big-endian: dev, ino, mode, nlink, uid, gid, rdev (4 bytes each),
        // size, blksize, blocks (8 each), atime, mtime, ctime (4 each).
        std::string st(64, '\0');
        auto put = [&](std::size_t at, std::size_t bytes, std::uint64_t v) {
            for (std::size_t i = 0; i < bytes; ++i)
                st[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
        };
        put(8, 4, 0100444);  // a regular file, readable
        put(12, 4, 1);
        put(28, 8, offered_.contents.size());
        put(36, 8, 4096);
        put(44, 8, (offered_.contents.size() + 511) / 512);
        char head[16];
        std::snprintf(head, sizeof head, "F%zx;", st.size());
        return {head + st};
    }
    if (op == "pwrite" || op == "unlink") return failure(kEacces);
    if (op == "readlink") return failure(kEinval);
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
        writeRegisterValue(static_cast<int>(n), values[n]);
    }
    ++changes_;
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
    writeRegisterValue(static_cast<int>(n), v);
    ++changes_;
    return kOk;
}

Reply Session::readMemory(std::string_view args) const {
    std::uint32_t address = 0, length = 0;
    if (!parseAddressLength(args, address, length)) return kError;
    if (length == 0) return {""};  // nothing read: the empty reply is its zero bytes
    if (!mapped(address)) return kError;
    // A reply holds at most what fits a packet, and stops where memory does (at the end of its
    // buffer, or of the address space); GDB asks again for the rest and gets the error there.
    length = std::min<std::uint32_t>(length, (kPacketSize - 8) / 2);
    std::string out;
    for (std::uint64_t a = address; a < std::uint64_t{address} + length; ++a) {
        const auto at = static_cast<std::uint32_t>(a);
        if (a > 0xFFFFFFFF || !mapped(at)) break;
        appendHexByte(out, loadByte(at));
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
    // Length 0 writes nothing (GDB's probe for X); anything else must lie wholly in memory, or
    // nothing is written.
    if (length == 0) return kOk;
    if (std::uint64_t{address} + length - 1 > 0xFFFFFFFF) return kError;
    for (std::uint32_t i = 0; i < length; ++i) {
        if (!mapped(address + i)) return kError;
    }
    for (std::uint32_t i = 0; i < length; ++i) storeByte(address + i, bytes[i]);
    ++changes_;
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
            breakctl::addBreakpoint(address);
        } else {
            breakctl::removeBreakpoint(address);
        }
        return kOk;
    }
    if (type == '2') {
        if (kind == 0 || address + (kind - 1) < address) return kError;
        const breakctl::WatchRange range{address, address + (kind - 1)};
        if (insert) {
            breakctl::addWatch(range);
        } else {
            breakctl::removeWatch(range);
        }
        return kOk;
    }
    return kUnsupported;  // hardware breakpoints, read and access watchpoints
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
        case Stop::Kind::kHistoryBegin:
            out = "T05replaylog:begin;";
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

const std::array<RegisterInfo, kRegisterCount>& registerTable() {
    static const std::array<RegisterInfo, kRegisterCount> table = [] {
        constexpr const char* kCpu = "org.gnu.gdb.mips.cpu";
        constexpr const char* kCp0 = "org.gnu.gdb.mips.cp0";
        constexpr const char* kFpu = "org.gnu.gdb.mips.fpu";
        static const char* const kGprNames[32] = {
            "r0",  "r1",  "r2",  "r3",  "r4",  "r5",  "r6",  "r7",  "r8",  "r9",  "r10",
            "r11", "r12", "r13", "r14", "r15", "r16", "r17", "r18", "r19", "r20", "r21",
            "r22", "r23", "r24", "r25", "r26", "r27", "r28", "r29", "r30", "r31"};
        static const char* const kFgrNames[32] = {
            "f0",  "f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",  "f9",  "f10",
            "f11", "f12", "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20", "f21",
            "f22", "f23", "f24", "f25", "f26", "f27", "f28", "f29", "f30", "f31"};
        std::array<RegisterInfo, kRegisterCount> t{};
        for (int i = 0; i < 32; ++i) t[i] = {kGprNames[i], kCpu, nullptr, &gpr[i].lo, i != 0};
        t[32] = {"status", kCp0, nullptr, &cop0[cop0reg::kStatus], true};
        t[33] = {"lo", kCpu, nullptr, &regLo, true};
        t[34] = {"hi", kCpu, nullptr, &regHi, true};
        t[35] = {"badvaddr", kCp0, nullptr, &cop0[cop0reg::kBadVAddr], true};
        t[36] = {"cause", kCp0, nullptr, &cop0[cop0reg::kCause], true};
        t[kPcRegister] = {"pc", kCpu, nullptr, &pc, true};
        for (int i = 0; i < 32; ++i)
            t[38 + i] = {kFgrNames[i], kFpu, "ieee_single", &fgr[i].lo, true};
        t[70] = {"fcsr", kFpu, nullptr, nullptr, false};
        t[71] = {"fir", kFpu, nullptr, nullptr, false};
        return t;
    }();
    return table;
}

const std::string& targetXml() {
    static const std::string xml = [] {
        std::string x =
            "<?xml version=\"1.0\"?>\n"
            "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
            "<target version=\"1.0\">\n"
            "  <architecture>mips</architecture>\n";
        for (const char* feature :
             {"org.gnu.gdb.mips.cpu", "org.gnu.gdb.mips.cp0", "org.gnu.gdb.mips.fpu"}) {
            x += "  <feature name=\"" + std::string(feature) + "\">\n";
            for (int n = 0; n < kRegisterCount; ++n) {
                const RegisterInfo& r = registerTable()[static_cast<std::size_t>(n)];
                if (std::string_view(r.feature) != feature) continue;
                x += "    <reg name=\"" + std::string(r.name) + "\" bitsize=\"32\"";
                if (r.type != nullptr) x += " type=\"" + std::string(r.type) + "\"";
                if (r.word == nullptr) x += " group=\"float\"";
                x += " regnum=\"" + std::to_string(n) + "\"/>\n";
            }
            x += "  </feature>\n";
        }
        x += "</target>\n";
        return x;
    }();
    return xml;
}

ExecFile builtInExecFile() {
    // e_ident: ELF, 32-bit, big-endian, version 1. e_type EXEC, e_machine MIPS, e_version 1,
    // the entry where the boot code starts, no program or section headers, and the flags our
    // linked programs carry (o32, 32-bit mode, MIPS III, noreorder).
    std::string elf(52, '\0');
    auto put = [&](std::size_t at, std::size_t bytes, std::uint32_t v) {
        for (std::size_t i = 0; i < bytes; ++i)
            elf[at + i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
    };
    put(0, 4, 0x7F454C46);
    put(4, 1, 1);
    put(5, 1, 2);
    put(6, 1, 1);
    put(16, 2, 2);
    put(18, 2, 8);
    put(20, 4, 1);
    put(24, 4, 0xA4000040);
    put(36, 4, 0x20001101);
    put(40, 2, 52);
    put(42, 2, 32);
    put(46, 2, 40);
    return {"/pelko64/machine.elf", elf};
}

}  // namespace gdb
