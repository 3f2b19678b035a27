// The GDB remote protocol without sockets: framing (checksums, escapes, splits, noise, the
// interrupt character, oversized packets) and the commands against the machine's registers and
// memory.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cpu/R4300i.h"
#include "debugger/GdbRemote.h"
#include "memory/memory.h"
#include "support/TestMachine.h"

namespace {
using Kind = gdb::Incoming::Kind;

std::vector<gdb::Incoming> read(const std::vector<std::string>& chunks) {
    gdb::PacketReader reader;
    std::vector<gdb::Incoming> out;
    for (const std::string& c : chunks) reader.feed(c, out);
    return out;
}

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
        if (!row.firstPayload.empty()) {
            std::string payload;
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
    std::string big = "$" + std::string(gdb::kPacketSize + 10, 'a');
    unsigned sum = 0;
    for (std::size_t i = 1; i < big.size(); ++i) sum += 'a';
    char tail[8];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    const auto got = read({big + tail + "$g#67"});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, Kind::kTooLong);
    EXPECT_EQ(got[1].payload, "g");
}

TEST(GdbFraming, FramedPacketsEscapeAndReadBack) {
    EXPECT_EQ(gdb::framePacket("OK"), "$OK#9a");
    EXPECT_EQ(gdb::framePacket(""), "$#00");
    const std::string tricky = "a#b$c}d*e";
    const std::string framed = gdb::framePacket(tricky);
    EXPECT_EQ(framed.find_first_of("#$*", 1), framed.size() - 3);  // only the trailer's '#'
    const auto got = read({framed});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Kind::kPacket);
    EXPECT_EQ(got[0].payload, tricky);
}

class GdbSessionTest : public MachineTest {
  protected:
    gdb::Session session;
    std::string reply(const std::string& packet) { return session.handle(packet).payload; }
};

TEST_F(GdbSessionTest, QueriesGdbSendsWhenItConnects) {
    const struct {
        const char* packet;
        const char* reply;
    } rows[] = {
        {"qSupported:multiprocess+;swbreak+;xmlRegisters=i386",
         "PacketSize=4000;qXfer:features:read+;QStartNoAckMode+"},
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
    for (int chunks = 0; chunks < 100; ++chunks) {
        char packet[64];
        std::snprintf(packet, sizeof packet, "qXfer:features:read:target.xml:%zx,100", xml.size());
        const std::string r = reply(packet);
        ASSERT_FALSE(r.empty());
        ASSERT_TRUE(r[0] == 'm' || r[0] == 'l') << r;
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
    for (int i = 0; i < 32; ++i) gpr[i] = {0x01010101u * static_cast<std::uint32_t>(i), 0xDEADBEEF};
    for (int i = 0; i < 32; ++i) fgr[i] = {0x3F800000u + static_cast<std::uint32_t>(i), 0xCAFEF00D};
    cop0[cop0reg::kStatus] = 0x34000000;
    cop0[cop0reg::kBadVAddr] = 0x80001234;
    cop0[cop0reg::kCause] = 0x400;
    regLo = 0x11112222;
    regHi = 0x33334444;
    pc = 0xA4000040;
    const std::string g = reply("g");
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
    EXPECT_EQ(reply("p25"), "a4000040");
    EXPECT_EQ(reply("p47"), "00000000");  // FIR

    // Writes change exactly what they name.
    const CpuState before = captureCpuState();
    EXPECT_EQ(reply("P8=12345678"), "OK");
    EXPECT_EQ(gpr[8].lo, 0x12345678u);
    EXPECT_EQ(gpr[8].hi, 0xDEADBEEFu);
    EXPECT_EQ(reply("P25=80000400"), "OK");
    EXPECT_EQ(pc, 0x80000400u);
    EXPECT_EQ(reply("P46=ffffffff"), "OK");  // FCSR has no storage
    CpuState expected = before;
    expected.gpr[8].lo = 0x12345678;
    expected.pc = 0x80000400;
    EXPECT_EQ(captureCpuState(), expected);

    EXPECT_EQ(reply("G" + g), "OK");
    EXPECT_EQ(reply("g"), g);
}

TEST_F(GdbSessionTest, BadArgumentsGetAnErrorAndChangeNothing) {
    const CpuState before = captureCpuState();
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
    EXPECT_EQ(captureCpuState(), before);
    EXPECT_TRUE(session.breakpoints().empty());
    EXPECT_TRUE(session.watchpoints().empty());
}

TEST_F(GdbSessionTest, MemoryThroughThePageTableInEmulatedOrder) {
    storeWord(0x80000400, 0x3C08A430);
    EXPECT_EQ(reply("m80000400,4"), "3c08a430");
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

TEST_F(GdbSessionTest, BreakpointsWatchpointsAndActions) {
    EXPECT_EQ(reply("Z0,80000400,4"), "OK");
    EXPECT_EQ(reply("Z0,80000408,4"), "OK");
    EXPECT_EQ(reply("z0,80000400,4"), "OK");
    EXPECT_EQ(session.breakpoints(), (std::set<std::uint32_t>{0x80000408}));
    EXPECT_EQ(reply("Z2,80000200,4"), "OK");
    std::uint32_t hit = 0;
    EXPECT_TRUE(session.watched(0x80000202, 2, hit));
    EXPECT_EQ(hit, 0x80000202u);
    EXPECT_TRUE(session.watched(0x800001FC, 8, hit));
    EXPECT_EQ(hit, 0x80000200u);
    EXPECT_FALSE(session.watched(0x80000204, 4, hit));
    EXPECT_EQ(reply("Z1,80000400,4"), "");  // hardware breakpoints: not offered
    EXPECT_EQ(reply("z2,80000200,4"), "OK");
    EXPECT_TRUE(session.watchpoints().empty());

    EXPECT_EQ(session.handle("c").action, gdb::Action::kContinue);
    EXPECT_EQ(session.handle("s").action, gdb::Action::kStep);
    EXPECT_EQ(session.handle("s80000400").action, gdb::Action::kStep);
    EXPECT_EQ(pc, 0x80000400u);
    EXPECT_EQ(session.handle("k").action, gdb::Action::kKill);
    const gdb::Reply detach = session.handle("D");
    EXPECT_EQ(detach.action, gdb::Action::kDetach);
    EXPECT_EQ(detach.payload, "OK");
}

TEST_F(GdbSessionTest, StopReplies) {
    pc = 0xA4000040;
    EXPECT_EQ(reply("?"), "T0525:a4000040;");
    EXPECT_EQ(session.stopReply({gdb::Stop::Kind::kInterrupt}), "T0225:a4000040;");
    EXPECT_EQ(session.stopReply({gdb::Stop::Kind::kWatch, 0x80000200}),
              "T05watch:80000200;25:a4000040;");
    EXPECT_EQ(session.stopReply({gdb::Stop::Kind::kExited}), "W00");
    EXPECT_EQ(reply("QStartNoAckMode"), "OK");
    EXPECT_TRUE(session.noAck());
}
}  // namespace
