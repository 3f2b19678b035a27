// GdbTarget: the register table, the target description and the built-in executable.
//
// The FPU has no control registers here, so FCSR and FIR read 0 and writes to them are dropped.
#include "debugger/GdbTarget.h"

#include <string_view>

#include "cpu/R4300i.h"
#include "devices/PowerOn.h"

namespace gdb {

// Reads through the row's pointer at each call, so the value is the machine's at that moment.
// Nothing checks `n`: a negative one becomes a huge index after the cast.
std::uint32_t readRegisterValue(int n) {
    const std::uint32_t* r = registerTable()[static_cast<std::size_t>(n)].word;
    return r != nullptr ? *r : 0;
}

void writeRegisterValue(int n, std::uint32_t v) {
    const RegisterInfo& r = registerTable()[static_cast<std::size_t>(n)];
    // Both tests are needed: r0 has storage but is not writable, while fcsr and fir have no
    // storage to write to.
    if (r.word != nullptr && r.writable) *r.word = v;
}

const std::array<RegisterInfo, kRegisterCount>& registerTable() {
    // Built on the first call and kept. The rows hold addresses rather than values, so the table
    // never has to be refreshed while the machine runs.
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
        // A row's position is the number GDB uses for the register, so rows cannot be reordered or
        // inserted without changing what targetXml() announces.
        t[32] = {"status", kCp0, nullptr, &cop0[cop0reg::kStatus], true};
        t[33] = {"lo", kCpu, nullptr, &regLo, true};
        t[34] = {"hi", kCpu, nullptr, &regHi, true};
        t[35] = {"badvaddr", kCp0, nullptr, &cop0[cop0reg::kBadVAddr], true};
        t[36] = {"cause", kCp0, nullptr, &cop0[cop0reg::kCause], true};
        t[kPcRegister] = {"pc", kCpu, nullptr, &pc, true};
        // f0 is row 38 and f31 row 69, which leaves 70 and 71 for the two control registers.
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
            // Walks the whole table once per feature, since a feature's rows are not contiguous:
            // the cp0 one takes 32, 35 and 36. That is why each register states its regnum instead
            // of letting GDB count on from the previous one.
            for (int n = 0; n < kRegisterCount; ++n) {
                const RegisterInfo& r = registerTable()[static_cast<std::size_t>(n)];
                // The string_view makes this compare the text; two plain pointers would compare
                // addresses.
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
    // Stores the low `bytes` bytes of `v`, highest first, whatever the host's byte order: put(16,
    // 2, 2) shifts by 8, then by 0, and writes 00 02.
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
    put(24, 4, kBootEntry);
    put(36, 4, 0x20001101);
    // The sizes of the header itself and of one program and one section header entry. The entry
    // counts, at 44 and 48, stay zero from the fill, so no table is looked for.
    put(40, 2, 52);
    put(42, 2, 32);
    put(46, 2, 40);
    return {"/pelko64/machine.elf", elf};
}

}  // namespace gdb
