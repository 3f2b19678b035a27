// ElfSymbols: the symbol table of a program's ELF file (32-bit, big-endian, as our MIPS tools
// link it), for the runner's --until SYMBOL and for symbol names beside addresses in the
// debugger. No GUI toolkit, no file access: the caller hands over the file's bytes.
//
// The reader takes any bytes: every offset, size and count of the file is checked against the
// file before it is used, so a truncated or hostile file gives an error text or a shorter
// table, never a read outside the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elf {

struct Symbol {
    std::string name;
    std::uint32_t address = 0;
    std::uint32_t size = 0;  // 0 when the file gives none (an assembly label)
    bool function = false;   // STT_FUNC; objects and plain labels are not
    bool global = false;     // STB_GLOBAL or STB_WEAK
};

// Where an address lies: the symbol and how far past its start.
struct Location {
    const Symbol* symbol = nullptr;
    std::uint32_t offset = 0;
};

class SymbolTable {
  public:
    // The named symbols that have an address (defined, not a section or file name), ordered
    // by address; at one address a global one comes before a local one.
    const std::vector<Symbol>& symbols() const { return symbols_; }

    // The symbol of that name; a global one when there are several. Null when there is none.
    const Symbol* find(std::string_view name) const;

    // The symbol whose extent [address, address + size) holds `address`; else the nearest
    // symbol at or below it (an assembly label has no size). Nothing when no symbol lies at or
    // below the address.
    std::optional<Location> locate(std::uint32_t address) const;

    // "name" or "name+0x1c" for an address, or an empty text when no symbol lies at or below it.
    std::string describe(std::uint32_t address) const;

  private:
    friend std::optional<std::string> readSymbols(std::string_view file, SymbolTable& table);

    // The big-endian word a loadable segment of an ELF32 big-endian file puts at `address` (its
    // p_vaddr view), or nothing when no segment's file bytes cover all four bytes of it.
    std::optional<std::uint32_t> loadedWord(std::string_view file, std::uint32_t address);
    std::vector<Symbol> symbols_;
};

// Reads the symbol table (.symtab, else .dynsym) of an ELF32 big-endian file into `table`.
// Returns why it cannot: "not an ELF file", "not a 32-bit big-endian ELF file", "the section
// headers lie outside the file", "no symbol table"; `table` is then empty.
std::optional<std::string> readSymbols(std::string_view file, SymbolTable& table);

// The big-endian word a loadable segment of an ELF32 big-endian file puts at `address` (its
// p_vaddr view), or nothing when no segment's file bytes cover all four bytes of it.
std::optional<std::uint32_t> loadedWord(std::string_view file, std::uint32_t address);

}  // namespace elf
