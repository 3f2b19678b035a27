// Fuzz target: the input is what a GDB client sends. It is cut into packets in pieces of the
// sizes its first bytes choose, and every piece is received by the socket-free server against a
// machine with an image mapped, as the runner does between runs (resuming commands are answered
// but not run). No input may crash, hang or touch memory outside the buffers, whatever registers
// and memory the packets write.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "debugger/BreakControl.h"
#include "debugger/GdbServer.h"
#include "memory/RomImage.h"
#include "memory/memory.h"
#include "platform/Host.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host::install({nullptr, nullptr, nullptr, nullptr, nullptr});
    romStream.setSize(0x100000);
    buildPageTable(romStream.memory(), romStream.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    breakctl::resetForTest();
    gdb::PacketReader reader;
    gdb::Server server(gdb::builtInExecFile());
    std::string send;
    std::vector<gdb::Incoming> incoming;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks the piece size, so packets also arrive split.
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        incoming.clear();
        reader.feed(bytes.substr(at, piece), incoming);
        for (const gdb::Incoming& in : incoming) {
            (void)server.receive(in, send);
            std::uint32_t hit = 0;
            (void)breakctl::writesWatched(0x80000000, 8, hit);
        }
    }
    (void)server.stopPacket({});
    return 0;
}
