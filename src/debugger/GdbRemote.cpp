// GdbRemote: the commands of the GDB remote serial protocol, one handler each in a table.
//
// Memory is read and written through the page table at virtual addresses, byte by byte in the
// emulated order, into the buffers, with no device side effects. An address whose page reaches
// no buffer (the shared page every unmapped address reads) is not memory for the debugger.
#include "debugger/GdbRemote.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cpu/R4300i.h"
#include "debugger/BreakControl.h"
#include "debugger/DebugText.h"
#include "memory/memory.h"

namespace gdb {
namespace {
// "ADDR,LENGTH" with nothing after it.
bool parseAddressLength(std::string_view text, std::uint32_t& address, std::uint32_t& length) {
    const auto comma = text.find(',');
    return comma != std::string_view::npos && parseHexWord(text.substr(0, comma), address) &&
           parseHexWord(text.substr(comma + 1), length);
}

// Whether the debugger may reach the byte at `address`: its page maps a buffer.
bool mapped(std::uint32_t address) {
    const std::uint8_t* page = pageOf(address);
    return page != nullptr && page != unmappedPage;
}

// A Host I/O result: "F" and the number in hexadecimal, "F-1," and the errno in hexadecimal.
Reply fileResult(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "F%x", value);
    return {text};
}
Reply fileFailure(int error) {
    char text[16];
    std::snprintf(text, sizeof text, "F-1,%x", static_cast<unsigned>(error));
    return {text};
}

const Reply kError{"E01"};
// A breakpoint or watchpoint beyond the break controller's bound.
const Reply kTooMany{"E02"};
const Reply kOk{"OK"};
const Reply kUnsupported{""};
}  // namespace

Session::Session(ExecFile offered) : offered_(std::move(offered)) {}

// Tried in order; the first whose prefix the packet starts with (or, for an exact one, is)
// handles it, with the rest of the packet as its arguments.
const Session::Command Session::kCommands[] = {
    {"bs", true, &Session::reverseStep},
    {"bc", true, &Session::reverseContinue},
    {"vFile:", false, &Session::hostIo},
    {"?", false, &Session::stopStatus},
    {"g", false, &Session::readRegisters},
    {"G", false, &Session::writeRegisters},
    {"p", false, &Session::readRegister},
    {"P", false, &Session::writeRegister},
    {"m", false, &Session::readMemory},
    {"M", false, &Session::writeMemoryHex},
    {"X", false, &Session::writeMemoryBinary},
    {"c", false, &Session::resume},
    {"s", false, &Session::resumeStep},
    {"k", false, &Session::kill},
    {"D", false, &Session::detach},
    {"Z", false, &Session::insert},
    {"z", false, &Session::remove},
    {"H", false, &Session::threadOk},  // one thread: every thread choice is that thread
    {"T", false, &Session::threadOk},  // the one thread is alive
    {"q", false, &Session::query},     // queries and settings get the whole packet
    {"Q", false, &Session::query},
};

Reply Session::handle(std::string_view packet) {
    for (const Command& c : kCommands) {
        if (c.exact ? packet == c.prefix : packet.starts_with(c.prefix)) {
            const bool whole = c.prefix == "q" || c.prefix == "Q";
            return (this->*c.handler)(whole ? packet : packet.substr(c.prefix.size()));
        }
    }
    return kUnsupported;
}

Reply Session::stopStatus(std::string_view) { return {stopReply({})}; }

Reply Session::resume(std::string_view args) {
    // An optional address to resume at.
    if (!args.empty()) {
        std::uint32_t address = 0;
        if (!parseHexWord(args, address)) return kError;
        pc = address;
        ++changes_;
    }
    return {"", Action::kContinue};
}

Reply Session::resumeStep(std::string_view args) {
    Reply r = resume(args);
    if (r.action == Action::kContinue) r.action = Action::kStep;
    return r;
}

Reply Session::reverseStep(std::string_view) { return {"", Action::kReverseStep}; }
Reply Session::reverseContinue(std::string_view) { return {"", Action::kReverseContinue}; }
Reply Session::kill(std::string_view) { return {"", Action::kKill}; }
Reply Session::detach(std::string_view) { return {"OK", Action::kDetach}; }
Reply Session::insert(std::string_view args) { return breakOrWatch(args, true); }
Reply Session::remove(std::string_view args) { return breakOrWatch(args, false); }
Reply Session::threadOk(std::string_view) { return kOk; }
Reply Session::writeMemoryHex(std::string_view args) { return writeMemory(args, false); }
Reply Session::writeMemoryBinary(std::string_view args) { return writeMemory(args, true); }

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

// Host I/O: "F" and a result, "F-1,ERRNO" for a failure, with GDB's own errno numbers, all in
// hexadecimal. Only the offered file can be opened, read-only; nothing of the host's file system
// is reached.
Reply Session::hostIo(std::string_view packet) {
    using namespace fileio;
    const auto failure = fileFailure;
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
        return numbers(1, &pid) ? fileResult(0) : failure(kEinval);
    }
    if (op == "open") {
        // "HEXNAME,FLAGS,MODE"
        const auto comma = args.find(',');
        if (comma == std::string_view::npos || comma % 2 != 0) return failure(kEinval);
        std::string name;
        for (std::size_t i = 0; i < comma; i += 2) {
            const int hi = hexDigitValue(args[i]), lo = hexDigitValue(args[i + 1]);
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
                return fileResult(static_cast<std::uint32_t>(i + 3));
            }
        }
        return failure(kEmfile);
    }
    if (op == "close") {
        std::uint32_t fd = 0;
        if (!numbers(1, &fd) || !descriptor(fd)) return failure(kEbadf);
        open_[fd - 3] = false;
        return fileResult(0);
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

Reply Session::readRegisters(std::string_view args) {
    if (!args.empty()) return kError;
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

Reply Session::readRegister(std::string_view args) {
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

Reply Session::readMemory(std::string_view args) {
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
            const int hi = hexDigitValue(data[i]), lo = hexDigitValue(data[i + 1]);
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
            if (!breakctl::addBreakpoint(address)) return kTooMany;
        } else {
            breakctl::removeBreakpoint(address);
        }
        return kOk;
    }
    if (type == '2') {
        if (kind == 0 || address + (kind - 1) < address) return kError;
        const breakctl::WatchRange range{address, address + (kind - 1)};
        if (insert) {
            if (!breakctl::addWatch(range)) return kTooMany;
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
            appendHexWord(out, stop.watchAddress);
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

}  // namespace gdb
