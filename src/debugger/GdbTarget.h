// GdbTarget: the target as GDB is told about it: the registers (their numbers, names and
// storage) and the target description made from them, and the executable offered to GDB.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace gdb {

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

// A register's value by number (0 for one without storage), and a write that keeps r0 at 0 and
// drops writes to registers without storage. `n` must be below kRegisterCount.
std::uint32_t readRegisterValue(int n);
void writeRegisterValue(int n, std::uint32_t v);

// --- The executable offered to GDB -------------------------------------------------------------

// GDB asks for the target's executable (qXfer:exec-file:read) and reads it with host I/O
// (vFile:...), taking the byte order, the architecture and any symbols from it. The session
// offers exactly one file and answers host I/O for that name only.
struct ExecFile {
    std::string name;      // the absolute name GDB is given
    std::string contents;  // the file's bytes
};
// A 52-byte big-endian MIPS ELF header with no sections and no segments, its entry the boot
// code's: enough for GDB to know the machine when the user has no ELF of the program.
ExecFile builtInExecFile();

}  // namespace gdb
