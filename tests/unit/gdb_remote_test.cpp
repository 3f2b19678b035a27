// The GDB remote protocol without sockets: framing (checksums, escapes, splits, noise, the
// interrupt character, oversized packets) and the commands against the machine's registers and
// memory.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "debugger/BreakControl.h"
#include "debugger/GdbRemote.h"
#include "memory/memory.h"
#include "support/TestMachine.h"

namespace {
using Kind = gdb::Incoming::Kind;

// Feeds the chunks in order to one reader, so a packet cut across chunks is completed from the
// state the reader carried over. The reader is new on each call, so an unfinished packet in one
// table row cannot leak into the next.
std::vector<gdb::Incoming> read(const std::vector<std::string>& chunks) {
    gdb::PacketReader reader;
    std::vector<gdb::Incoming> out;
    for (const std::string& c : chunks) reader.feed(c, out);
    return out;
}

// The two digits after '#' are the payload's bytes summed modulo 256: "qC" is 0x71 + 0x43 = 0xB4.
// An escaped byte is sent as '}' and the byte XOR 0x20, so '}' 0x03 reads back as '#' (0x23). The
// sum covers the bytes as sent, escape included, which gives 9f in that row.
TEST(GdbFraming, PacketsAcksAndInterrupts) {
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<Kind> kinds;
        std::string firstPayload;
    } rows[] = {
        {"a packet", {"$g#67"}, {Kind::kPacket}, "g"},
        {"split anywhere", {"$m80", "000400,", "4#", "5", "9"}, {Kind::kPacket}, "m80000400,4"},
        {"upper-case checksum", {"$qC#B4"}, {Kind::kPacket}, "qC"},
        {"bad checksum", {"$g#66"}, {Kind::kBadChecksum}, ""},
        {"checksum not hex", {"$g#6z"}, {Kind::kBadChecksum}, ""},
        {"escaped bytes", {"$X0,1:}\x03#9f"}, {Kind::kPacket}, "X0,1:#"},
        {"acks, nacks and noise", {"+x-\n+"}, {Kind::kAck, Kind::kNack, Kind::kAck}, ""},
        {"interrupt between packets", {"\x03$?#3f"}, {Kind::kInterrupt, Kind::kPacket}, ""},
        {"a restart drops the broken packet", {"$gar$g#67"}, {Kind::kPacket}, "g"},
        {"empty packet", {"$#00"}, {Kind::kPacket}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto got = read(row.chunks);
        std::vector<Kind> kinds;
        for (const auto& g : got) kinds.push_back(g.kind);
        EXPECT_EQ(kinds, row.kinds);
        // An empty firstPayload turns the comparison off, since rows such as the bad checksums
        // yield no packet to take a payload from.
        if (!row.firstPayload.empty()) {
            std::string payload;
            // The packet need not come first: in the interrupt row the first item is the
            // interrupt, so the search goes by kind and not by position.
            for (const auto& g : got) {
                if (g.kind == Kind::kPacket) {
                    payload = g.payload;
                    break;
                }
            }
            EXPECT_EQ(payload, row.firstPayload);
        }
    }
}

TEST(GdbFraming, OversizedPacketIsRefusedAndTheNextOneRead) {
    // The body is ten bytes over the limit but otherwise well formed, with a correct checksum, so
    // that length is the one reason left to refuse it.
    std::string big = "$" + std::string(gdb::kPacketSize + 10, 'a');
    unsigned sum = 0;
    // Starts at 1 because the leading '$' is not part of the checksum.
    for (std::size_t i = 1; i < big.size(); ++i) sum += 'a';
    char tail[8];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    // Both packets arrive in a single chunk: the reader has to find the end of the refused one by
    // itself and pick up at the next '$'.
    const auto got = read({big + tail + "$g#67"});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, Kind::kTooLong);
    EXPECT_EQ(got[1].payload, "g");
}

TEST(GdbFraming, FramedPacketsEscapeAndReadBack) {
    // 'O' (0x4f) plus 'K' (0x4b) is 0x9a. The empty packet sums to 00 and is also the protocol's
    // answer for a command that is not supported.
    EXPECT_EQ(gdb::framePacket("OK"), "$OK#9a");
    EXPECT_EQ(gdb::framePacket(""), "$#00");
    // Holds the four characters that mean something in the framing: '#', '$', '}' and '*', the
    // last being the run-length marker in replies.
    const std::string tricky = "a#b$c}d*e";
    const std::string framed = gdb::framePacket(tricky);
    // The search starts after the opening '$'. The trailer is '#' and two digits, so a first match
    // at size - 3 proves that nothing in the payload went out raw. '}' is left out of the set
    // because the escapes themselves use it; the read back below covers it.
    EXPECT_EQ(framed.find_first_of("#$*", 1), framed.size() - 3);  // only the trailer's '#'
    const auto got = read({framed});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Kind::kPacket);
    EXPECT_EQ(got[0].payload, tricky);
}

// The session is a member and so is new for each test, but the break controller's state is global.
// It is reset on both sides, so that breakpoints neither arrive from an earlier test nor stay
// behind for a later one.
class GdbSessionTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        breakctl::resetForTest();
    }
    void TearDown() override { breakctl::resetForTest(); }
    gdb::Session session;
    // Drops the action that handle() returns beside the payload; tests that care about resuming
    // call session.handle() themselves.
    std::string reply(const std::string& packet) { return session.handle(packet).payload; }
};

std::string hexText(std::string_view text) {
    std::string out;
    char digits[3];
    for (const char c : text) {
        // Without the cast a char that is signed would be widened with its sign: byte 0x80 would
        // print as "ffffff80", and the three-byte buffer would cut that to "ff".
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        out += digits;
    }
    return out;
}

// An empty reply tells GDB that a request is not supported, so those rows are as much a part of
// the contract as the others. The numbers are hexadecimal: PacketSize=4000 is 16384 bytes. An
// unknown document gives E00, a malformed offset E01.
TEST_F(GdbSessionTest, QueriesGdbSendsWhenItConnects) {
    const struct {
        const char* packet;
        const char* reply;
    } rows[] = {
        {"qSupported:multiprocess+;swbreak+;xmlRegisters=i386",
         "PacketSize=4000;qXfer:features:read+;qXfer:exec-file:read+;QStartNoAckMode+;"
         "ReverseStep+;ReverseContinue+"},
        {"qAttached", "1"},
        {"qC", "QC1"},
        {"qfThreadInfo", "m1"},
        {"qsThreadInfo", "l"},
        {"Hg0", "OK"},
        {"Hc-1", "OK"},
        {"vCont?", ""},
        {"vMustReplyEmpty", ""},
        {"qTStatus", ""},
        {"qXfer:features:read:other.xml:0,100", "E00"},
        {"qXfer:features:read:target.xml:zz,100", "E01"},
        {"!", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(reply(row.packet), row.reply) << row.packet;
}

TEST_F(GdbSessionTest, TargetDescriptionComesInChunks) {
    // Read as GDB does: chunks of 0x100 from hexadecimal offsets until the last one.
    std::string xml;
    // The bound keeps a reply that never says 'l' from looping forever; 100 chunks of 0x100 leave
    // room for 25600 bytes.
    for (int chunks = 0; chunks < 100; ++chunks) {
        char packet[64];
        // The offset is what has been collected so far, so a chunk that is short or repeated shows
        // up as a wrong document in the comparison after the loop.
        std::snprintf(packet, sizeof packet, "qXfer:features:read:target.xml:%zx,100", xml.size());
        const std::string r = reply(packet);
        ASSERT_FALSE(r.empty());
        ASSERT_TRUE(r[0] == 'm' || r[0] == 'l') << r;
        // One marker character and at most 0x100 bytes of the document. 'm' means more follows,
        // 'l' that this was the last chunk.
        ASSERT_LE(r.size(), 0x101u);
        xml += r.substr(1);
        if (r[0] == 'l') break;
    }
    EXPECT_EQ(xml, gdb::targetXml());
    for (const char* reg : {"<reg name=\"r31\" bitsize=\"32\" regnum=\"31\"/>",
                            "<reg name=\"pc\" bitsize=\"32\" regnum=\"37\"/>",
                            "<reg name=\"cause\" bitsize=\"32\" regnum=\"36\"/>",
                            "<reg name=\"f31\" bitsize=\"32\" type=\"ieee_single\" regnum=\"69\"/>",
                            "<reg name=\"fir\" bitsize=\"32\" group=\"float\" regnum=\"71\"/>"}) {
        EXPECT_NE(xml.find(reg), std::string::npos) << reg;
    }
    // Past the end there is nothing more.
    char packet[64];
    std::snprintf(packet, sizeof packet, "qXfer:features:read:target.xml:%zx,100", xml.size());
    EXPECT_EQ(reply(packet), "l");
}

TEST_F(GdbSessionTest, RegistersAreTheProcessorsWordsBigEndian) {
    // Every register gets its own value, so a wrong index or order shows: r5 holds 5 * 0x01010101
    // = 05050505. The high words hold a pattern that must not turn up in a reply.
    for (int i = 0; i < 32; ++i) gpr[i] = {0x01010101u * static_cast<std::uint32_t>(i), 0xDEADBEEF};
    for (int i = 0; i < 32; ++i) fgr[i] = {0x3F800000u + static_cast<std::uint32_t>(i), 0xCAFEF00D};
    cop0[cop0reg::kStatus] = 0x34000000;
    cop0[cop0reg::kBadVAddr] = 0x80001234;
    cop0[cop0reg::kCause] = 0x400;
    regLo = 0x11112222;
    regHi = 0x33334444;
    pc = 0xA4000040;
    const std::string g = reply("g");
    // 72 registers of 32 bits, eight hex digits each. The order is r0 to r31, status, lo, hi,
    // badvaddr, cause, pc, f0 to f31, then FCSR (70) and FIR (71).
    ASSERT_EQ(g.size(), 72u * 8);
    auto reg = [&](int n) { return g.substr(8 * n, 8); };
    EXPECT_EQ(reg(0), "00000000");
    EXPECT_EQ(reg(5), "05050505");  // low words only: the high word DEADBEEF is not shown
    EXPECT_EQ(reg(32), "34000000");
    EXPECT_EQ(reg(33), "11112222");
    EXPECT_EQ(reg(34), "33334444");
    EXPECT_EQ(reg(35), "80001234");
    EXPECT_EQ(reg(36), "00000400");
    EXPECT_EQ(reg(37), "a4000040");
    EXPECT_EQ(reg(38 + 3), "3f800003");
    EXPECT_EQ(reg(70), "00000000");
    EXPECT_EQ(reg(71), "00000000");
    // Register numbers in packets are hexadecimal, while reg() above counts in decimal: p25 is
    // register 37, the pc, and p47 is register 71.
    EXPECT_EQ(reply("p25"), "a4000040");
    EXPECT_EQ(reply("p47"), "00000000");  // FIR

    // Writes change exactly what they name.
    const CpuState before = captureCpuState();
    EXPECT_EQ(reply("P8=12345678"), "OK");
    // A register write replaces the low word and leaves the high word as it was; nothing is
    // sign-extended into it.
    EXPECT_EQ(gpr[8].lo, 0x12345678u);
    EXPECT_EQ(gpr[8].hi, 0xDEADBEEFu);
    EXPECT_EQ(reply("P25=80000400"), "OK");
    EXPECT_EQ(pc, 0x80000400u);
    EXPECT_EQ(reply("P46=ffffffff"), "OK");  // FCSR has no storage
    // Builds the expected state from the one before with just two fields changed and compares the
    // whole, so a stray write to another captured register fails too. The accepted FCSR write must
    // leave no trace in it.
    CpuState expected = before;
    expected.gpr[8].lo = 0x12345678;
    expected.pc = 0x80000400;
    EXPECT_EQ(captureCpuState(), expected);

    // g was taken before the P writes, so sending it back must also undo them: r8 returns to
    // 08080808 and the pc to a4000040.
    EXPECT_EQ(reply("G" + g), "OK");
    EXPECT_EQ(reply("g"), g);
}

TEST_F(GdbSessionTest, BadArgumentsGetAnErrorAndChangeNothing) {
    const RunPoint before = runPoint();
    // The arguments are incomplete, not hexadecimal, of the wrong length or out of range. p48 is
    // register 72, one past the last; P8=123 lacks digits; M80000000,4:00 brings one byte for
    // four. Z2,80000000,0 watches nothing, and Z2,ffffffff,2 would run past the top of the address
    // space.
    for (const char* packet : {"p",
                               "pzz",
                               "p48",
                               "P8",
                               "P8=123",
                               "P8=1234567z",
                               "P99=00000000",
                               "Gabc",
                               "m",
                               "m80000000",
                               "m80000000,",
                               "mzz,4",
                               "M80000000,4:00",
                               "M80000000,1:zz",
                               "X80000000,2:a",
                               "Z0",
                               "Z0,80000000",
                               "Z2,80000000,0",
                               "Z2,ffffffff,2",
                               "c80x",
                               "gxyz"}) {
        EXPECT_EQ(reply(packet), "E01") << packet;
    }
    // Covers the commands that could have been half done: c80x, for one, must be refused before
    // its address reaches the pc.
    EXPECT_EQ(runPoint(), before);
    EXPECT_TRUE(breakctl::breakpoints().empty());
    EXPECT_TRUE(breakctl::watchRanges().empty());
}

TEST_F(GdbSessionTest, MemoryThroughThePageTableInEmulatedOrder) {
    storeWord(0x80000400, 0x3C08A430);
    EXPECT_EQ(reply("m80000400,4"), "3c08a430");
    // Bytes come in the order the emulated processor sees them: the word is 3c 08 a4 30 from 400
    // on, so two bytes from 401 are 08 a4, whatever order the host keeps within a word.
    EXPECT_EQ(reply("m80000401,2"), "08a4");
    EXPECT_EQ(reply("ma0000400,4"), "3c08a430");  // the uncached mirror
    EXPECT_EQ(reply("M80000402,2:beef"), "OK");
    EXPECT_EQ(loadWord(0x80000400), 0x3C08BEEFu);
    // Binary data as it arrives unescaped, a zero byte and a '#' included.
    EXPECT_EQ(reply(std::string("X80000400,2:\0#", 14)), "OK");
    EXPECT_EQ(loadWord(0x80000400), 0x0023BEEFu);
    // A large read is cut to what a reply holds.
    EXPECT_EQ(reply("m80000000,100000").size(), gdb::kPacketSize - 8);
    // Word stores to device registers through the protocol have no side effects.
    EXPECT_EQ(reply("Ma4600010,4:00000001"), "OK");  // PI status: stored, nothing acknowledged
    EXPECT_EQ(loadWord(0xA4600010), 1u);
}

TEST_F(GdbSessionTest, BreakpointsAndWatchpointsGoToTheBreakController) {
    EXPECT_EQ(reply("Z0,80000400,4"), "OK");
    EXPECT_EQ(reply("Z0,80000408,4"), "OK");
    EXPECT_EQ(reply("z0,80000400,4"), "OK");
    EXPECT_EQ(breakctl::breakpoints(), (std::multiset<std::uint32_t>{0x80000408}));
    EXPECT_TRUE(breakctl::hasBreakpoint(0x80000408));
    EXPECT_EQ(reply("Z2,80000200,4"), "OK");
    // The range includes both ends: four bytes from 200 end at 203.
    EXPECT_EQ(breakctl::watchRanges(),
              (std::multiset<breakctl::WatchRange>{{0x80000200, 0x80000203}}));
    // The controller's own check, the one the loop runs: host words, any alias.
    std::uint32_t hit = 0;
    // The store begins at 202, but hit reports 80000200, where the watch begins.
    EXPECT_TRUE(breakctl::writesWatched(0x80000202, 2, hit));
    EXPECT_EQ(hit, 0x80000200u);
    // Eight bytes from 1FC reach 203 and so overlap the watch, although the store starts below it
    // and the address has no segment bits. The store at 204 further down begins one byte past the
    // end and must not match.
    EXPECT_TRUE(breakctl::writesWatched(0x000001FC, 8, hit));
    EXPECT_TRUE(breakctl::writesWatched(0xA0000200, 1, hit));
    EXPECT_FALSE(breakctl::writesWatched(0x80000204, 4, hit));
    EXPECT_EQ(reply("Z1,80000400,4"), "");  // hardware breakpoints: not offered
    EXPECT_EQ(reply("z2,80000200,4"), "OK");
    EXPECT_TRUE(breakctl::watchRanges().empty());
    EXPECT_FALSE(breakctl::writesWatched(0x80000200, 4, hit));
}

TEST_F(GdbSessionTest, ResumingCommandsAreActions) {
    const struct {
        const char* packet;
        gdb::Action action;
    } rows[] = {
        {"c", gdb::Action::kContinue},     {"s", gdb::Action::kStep},
        {"bs", gdb::Action::kReverseStep}, {"bc", gdb::Action::kReverseContinue},
        {"k", gdb::Action::kKill},         {"D", gdb::Action::kDetach},
    };
    for (const auto& row : rows)
        EXPECT_EQ(session.handle(row.packet).action, row.action) << row.packet;
    // An address after the command moves the pc before the action is returned, so whoever carries
    // out the step finds the machine already there.
    EXPECT_EQ(session.handle("s80000400").action, gdb::Action::kStep);
    EXPECT_EQ(pc, 0x80000400u);
    EXPECT_EQ(session.handle("D").payload, "OK");
    EXPECT_EQ(session.handle("bx").action, gdb::Action::kNone);
}

// Counts successful writes to registers or memory and resumes that name an address, because those
// move the pc. Refused writes such as P8=zz, or the one to unmapped Mc0000000, do not count, nor
// do breakpoints, which are not part of the machine's state.
TEST_F(GdbSessionTest, ChangesToTheMachineAreCounted) {
    // The server takes a checkpoint where the debugger changed something before it resumes.
    const struct {
        const char* packet;
        bool changes;
    } rows[] = {
        {"g", false},
        {"m80000000,4", false},
        {"P8=00000001", true},
        {"P8=zz", false},
        {"M80000000,1:ab", true},
        {"Mc0000000,1:ab", false},
        {"X80000000,1:a", true},
        {"G00000000", true},
        {"c80000400", true},
        {"Z0,80000400,4", false},
        {"s", false},
    };
    for (const auto& row : rows) {
        const std::uint64_t before = session.changes();
        session.handle(row.packet);
        // The difference must be exactly 1 and not merely nonzero. G00000000 counts too, although
        // the one register it names is r0, which keeps its value.
        EXPECT_EQ(session.changes() - before, row.changes ? 1u : 0u) << row.packet;
    }
}

TEST_F(GdbSessionTest, RegisterZeroStaysZero) {
    const std::string zeros(8, '0');
    std::string all;
    // A full G payload that tries to put 12345678 in r0. The next line fills the second group of
    // eight digits, r1, to show that the registers after r0 are still written.
    for (int n = 0; n < gdb::kRegisterCount; ++n) all += n == 0 ? "12345678" : zeros;
    all.replace(8, 8, "0000abcd");  // r1
    const struct {
        const char* name;
        std::string packet;
        std::uint32_t r1;
    } rows[] = {
        {"P", "P0=12345678", 0},
        {"G", "G" + all, 0xABCD},
        {"G, a prefix", "G1234567800000002", 2},
    };
    // The rows share one machine, so r1 is cleared first: the P row expects 0 there, and a value
    // left by an earlier row would hide a failure. The prefix row sends 16 digits, which are r0
    // and r1 alone, and r1 becomes 2.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        gpr[1].lo = 0;
        EXPECT_EQ(reply(row.packet), "OK");
        EXPECT_EQ(gpr[0].lo, 0u);
        EXPECT_EQ(gpr[1].lo, row.r1);
        EXPECT_EQ(reply("p0"), zeros);
        // The next instruction that reads r0 sees 0: ADDU t0, r0, r0.
        gpr[8].lo = 77;
        // The 77 put in r8 beforehand makes sure that the 0 read afterwards was written by this
        // instruction.
        execute(enc::r(0x21, 0, 0, 8));
        EXPECT_EQ(gpr[8].lo, 0u);
    }
    EXPECT_FALSE(gdb::registerTable()[0].writable);
    EXPECT_EQ(std::string(gdb::registerTable()[gdb::kPcRegister].name), "pc");
}

TEST_F(GdbSessionTest, MemoryEdges) {
    // The last word of rdram. A read across the end is cut, so four bytes from 803ffffe give the
    // two that exist, 33 44. A write across the end is refused as a whole, and the word must come
    // out unchanged.
    storeWord(0x803FFFFC, 0x11223344);
    const struct {
        const char* name;
        std::string packet;
        std::string reply;
    } rows[] = {
        {"a page with no buffer", "mc0000000,4", "E01"},
        {"past the end of rdram", "m80400000,4", "E01"},
        {"the top of the address space", "mffffffff,2", "E01"},
        {"a read stops where rdram ends", "m803ffffe,4", "3344"},
        {"a read of nothing", "m80000000,0", ""},
        {"a write to a page with no buffer", "Mc0000000,4:01020304", "E01"},
        {"a write across the end of rdram", "M803ffffe,4:01020304", "E01"},
        {"a write that wraps past the top", "Mffffffff,2:0102", "E01"},
        {"a binary write to a page with no buffer", "Xc0000000,1:a", "E01"},
        {"a write of nothing", "M80000000,0:", "OK"},
        {"a binary write of nothing (GDB's probe)", "X80000000,0:", "OK"},
        {"a write of nothing where there is no memory", "Xc0000000,0:", "OK"},
    };
    for (const auto& row : rows) EXPECT_EQ(reply(row.packet), row.reply) << row.name;
    // Nothing was written anywhere: not past rdram, not at address 0, not on the page every
    // unmapped address shares.
    EXPECT_EQ(loadWord(0x803FFFFC), 0x11223344u);
    // The write at ffffffff would put its second byte, 02, at address 0 if the address were
    // allowed to wrap.
    EXPECT_EQ(loadWord(0x80000000), 0u);
    EXPECT_EQ(std::count(unmappedPage, unmappedPage + mem::kPageSize, 0),
              static_cast<std::ptrdiff_t>(mem::kPageSize));
}

TEST_F(GdbSessionTest, TheOfferedExecutableAndNothingElse) {
    const gdb::ExecFile builtIn = gdb::builtInExecFile();
    // A big-endian 32-bit MIPS executable, 52 bytes, no sections.
    ASSERT_EQ(builtIn.contents.size(), 52u);
    // The literal is split because E is a hex digit and would be taken into the \x7f escape. After
    // the magic come 1 for 32-bit, 2 for big-endian and 1 for the version; offset 18 below holds
    // the machine, 8 for MIPS.
    EXPECT_EQ(builtIn.contents.substr(0, 7), std::string("\x7f"
                                                         "ELF\x01\x02\x01",
                                                         7));
    EXPECT_EQ(builtIn.contents.substr(18, 2), std::string("\0\x08", 2));
    EXPECT_EQ(builtIn.contents.substr(48, 2), std::string("\0\0", 2));  // no sections

    const std::string program =
        "\x7f"
        "ELF and the rest of a program";
    const struct {
        const char* name;
        gdb::ExecFile offered;
    } sessions[] = {
        {"the built-in file", builtIn},
        {"the program's ELF", {"/home/user/prog.elf", program}},
    };
    for (const auto& s : sessions) {
        SCOPED_TRACE(s.name);
        // Each case needs its own session, because the offered file is given at construction and
        // the open descriptors belong to the session.
        gdb::Session io(s.offered);
        auto ask = [&](const std::string& packet) { return io.handle(packet).payload; };
        const std::string name = hexText(s.offered.name);
        const std::string size = [&] {
            char text[16];
            std::snprintf(text, sizeof text, "%zx", s.offered.contents.size());
            return std::string(text);
        }();
        EXPECT_EQ(ask("qXfer:exec-file:read::0,1000"), "l" + s.offered.name);
        const std::string head(s.offered.name, 0, 4);
        // Four characters are fewer than either name has, so the reply starts with 'm' for more;
        // the read of 0x1000 above gets the whole name and 'l'.
        EXPECT_EQ(ask("qXfer:exec-file:read:2a:0,4"), std::string("m") + head);
        EXPECT_EQ(ask("vFile:setfs:0"), "F0");
        // Any other file, however named, is not there; writing is refused.
        for (const char* other : {"/etc/passwd", "/proc/self/mem", "", "prog.elf"}) {
            EXPECT_EQ(ask("vFile:open:" + hexText(other) + ",0,0"), "F-1,2") << other;
        }
        EXPECT_EQ(ask("vFile:open:" + hexText(s.offered.name + "x") + ",0,0"), "F-1,2");
        // Errors are "F-1," and an error number in hexadecimal: 2 is no such file, 9 a bad
        // descriptor, d (13) permission denied, 16 (22) an invalid argument and 18 (24) too many
        // open files. Flags 1 and 2 ask for write access, which is denied even for the offered
        // file.
        EXPECT_EQ(ask("vFile:open:" + name + ",1,1a4"), "F-1,d");
        EXPECT_EQ(ask("vFile:open:" + name + ",2,0"), "F-1,d");
        EXPECT_EQ(ask("vFile:open:zz,0,0"), "F-1,16");
        EXPECT_EQ(ask("vFile:open:" + name), "F-1,16");
        EXPECT_EQ(ask("vFile:pread:3,10,0"), "F-1,9");  // not open yet

        // The requests below name descriptor 3 outright, so the test stops here if the open gives
        // anything else.
        ASSERT_EQ(ask("vFile:open:" + name + ",0,0"), "F3");
        // The count before the semicolon is in hexadecimal, 34 for the 52-byte file and 1e for the
        // 30-byte one; the raw bytes follow. Asking for more than there is gives what there is,
        // and an offset past the end gives F0; with no data instead of an error.
        EXPECT_EQ(ask("vFile:pread:3,1000,0"), "F" + size + ";" + s.offered.contents);
        EXPECT_EQ(ask("vFile:pread:3,4,1"), "F4;" + s.offered.contents.substr(1, 4));
        EXPECT_EQ(ask("vFile:pread:3,10,ffffffff"), "F0;");
        const std::string st = ask("vFile:fstat:3");
        ASSERT_EQ(st.size(), 4u + 64);
        EXPECT_EQ(st.substr(0, 4), "F40;");
        // The reply is "F40;" and a 64-byte structure. Its size field is eight bytes, big-endian,
        // from offset 28, so offset 35 is the lowest byte. That byte is the whole size as long as
        // the contents stay under 256 bytes.
        EXPECT_EQ(static_cast<unsigned char>(st[4 + 35]), s.offered.contents.size());  // st_size
        EXPECT_EQ(ask("vFile:pwrite:3,0:abc"), "F-1,d");
        EXPECT_EQ(ask("vFile:unlink:" + name), "F-1,d");
        EXPECT_EQ(ask("vFile:close:3"), "F0");
        EXPECT_EQ(ask("vFile:close:3"), "F-1,9");
        EXPECT_EQ(ask("vFile:fstat:3"), "F-1,9");
        EXPECT_EQ(ask("vFile:nosuch:3"), "");
        // Descriptors run out rather than grow.
        std::vector<std::string> opened;
        // Descriptor 3 was closed above, so the first of these opens gets it again, and by the
        // ninth the limit must have been reached.
        for (int i = 0; i < 9; ++i) opened.push_back(ask("vFile:open:" + name + ",0,0"));
        EXPECT_EQ(opened.front(), "F3");
        EXPECT_EQ(opened.back(), "F-1,18");
    }
}

TEST_F(GdbSessionTest, StopReplies) {
    pc = 0xA4000040;
    // T05 is a stop with signal 5 (trap), and T02 below is signal 2 (interrupt). 25 is the pc's
    // register number in hexadecimal, sent along so that GDB need not ask for it.
    EXPECT_EQ(reply("?"), "T0525:a4000040;");
    EXPECT_EQ(session.stopReply({gdb::Stop::Kind::kInterrupt}), "T0225:a4000040;");
    // The reason for the stop goes before the pc, and a watch stop names the watched address. An
    // exit carries no registers, just W and the status 00.
    EXPECT_EQ(session.stopReply({gdb::Stop::Kind::kWatch, 0x80000200}),
              "T05watch:80000200;25:a4000040;");
    EXPECT_EQ(session.stopReply({gdb::Stop::Kind::kHistoryBegin}),
              "T05replaylog:begin;25:a4000040;");
    EXPECT_EQ(session.stopReply({gdb::Stop::Kind::kExited}), "W00");
    EXPECT_EQ(reply("QStartNoAckMode"), "OK");
    EXPECT_TRUE(session.noAck());
}
}  // namespace
