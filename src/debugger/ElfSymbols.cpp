// ElfSymbols: reads an ELF32 big-endian symbol table from untrusted bytes; see ElfSymbols.h.
#include "debugger/ElfSymbols.h"

#include <algorithm>
#include <cstdio>

namespace elf {
namespace {

// Turns the bytes of a 32-bit big-endian ELF file into a symbol list sorted by address, answers
// name and address lookups on it, and reads single words out of loadable segments. Reading the
// table goes from the file header to the section headers, then to the symbol section and its
// string table, with offsets checked against the file before the fields behind them are read. The
// lookups rely on the sort made at the end of that read. They hand out pointers into the table's
// own vector, so reading another file into the same table ends the life of earlier results.
constexpr std::size_t kFileHeaderSize = 52;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSymbolSize = 16;
constexpr std::uint32_t kSymtab = 2;         // SHT_SYMTAB
constexpr std::uint32_t kDynsym = 11;        // SHT_DYNSYM
constexpr std::uint16_t kUndefined = 0;      // SHN_UNDEF
constexpr std::uint16_t kReserved = 0xFF00;  // SHN_LORESERVE: ABS, COMMON and the like

// Big-endian fields at an offset the caller has checked against the bytes.
std::uint32_t word(std::string_view b, std::size_t at) {
    // The bytes go through unsigned char because plain char may be signed, and a byte of 0x80 or
    // more would then spread one bits over the higher ones.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}
std::uint16_t half(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) << 8 |
                                      static_cast<unsigned char>(b[at + 1]));
}

// Whether [offset, offset + size) lies inside the bytes; 64-bit sums cannot wrap.
bool inside(std::string_view b, std::uint64_t offset, std::uint64_t size) {
    return offset <= b.size() && size <= b.size() - offset;
}

struct Section {
    std::uint32_t type, offset, size, link, entrySize;
};

}  // namespace

std::optional<std::string> readSymbols(std::string_view file, SymbolTable& table) {
    table.symbols_.clear();
    if (file.size() < 4 || file.substr(0, 4) !=
                               "\x7f"
                               "ELF")
        return "not an ELF file";
    // EI_CLASS 1 (32-bit), EI_DATA 2 (big-endian).
    if (file.size() < kFileHeaderSize || file[4] != 1 || file[5] != 2)
        return "not a 32-bit big-endian ELF file";
    const std::uint32_t sectionOffset = word(file, 0x20);
    const std::uint16_t entrySize = half(file, 0x2E);
    std::uint64_t count = half(file, 0x30);
    if (sectionOffset == 0) return "no symbol table";
    if (entrySize < kSectionHeaderSize || !inside(file, sectionOffset, entrySize))
        return "the section headers lie outside the file";
    // A count too large for the field is kept in the first section header's size.
    if (count == 0) count = word(file, sectionOffset + 20);
    // Dividing the room left avoids an overflowing product: 400 bytes from the first header on, at
    // 40 bytes each, allow a count of 10.
    if (count > (file.size() - sectionOffset) / entrySize)
        return "the section headers lie outside the file";

    auto section = [&](std::uint64_t index) {
        const std::size_t at = sectionOffset + static_cast<std::size_t>(index) * entrySize;
        return Section{word(file, at + 4), word(file, at + 16), word(file, at + 20),
                       word(file, at + 24), word(file, at + 36)};
    };
    // The full table if there is one, else the dynamic one.
    std::optional<Section> symtab;
    // The type is the outer loop, so a dynamic table earlier in the file does not win over a full
    // one later on.
    for (const std::uint32_t wanted : {kSymtab, kDynsym}) {
        for (std::uint64_t i = 0; i < count && !symtab; ++i)
            if (section(i).type == wanted) symtab = section(i);
        if (symtab) break;
    }
    if (!symtab) return "no symbol table";
    if (symtab->link >= count) return "the symbol table names no string table";
    const Section strings = section(symtab->link);
    if (!inside(file, strings.offset, strings.size)) return "the symbol names lie outside the file";
    const std::string_view names = file.substr(strings.offset, strings.size);
    // Steps by the file's own entry size, with 16 standing in for 0. A stride below 16 is refused,
    // so each pass of the loop moves forward by at least one whole entry.
    const std::uint32_t stride = symtab->entrySize == 0 ? kSymbolSize : symtab->entrySize;
    if (stride < kSymbolSize) return "the symbol table's entries are too small";
    if (!inside(file, symtab->offset, symtab->size))
        return "the symbol table lies outside the file";

    std::vector<Symbol>& out = table.symbols_;
    // Entry 0 is the null symbol.
    for (std::uint64_t at = symtab->offset + stride;
         at + kSymbolSize <= std::uint64_t{symtab->offset} + symtab->size; at += stride) {
        // Only whole entries get here: with a table size of 40 and a stride of 16, the entry at 16
        // is read and the one at 32, which would end at 48, is not.
        const std::uint32_t nameOffset = word(file, at);
        const auto info = static_cast<unsigned char>(file[at + 12]);
        const std::uint16_t sectionIndex = half(file, at + 14);
        const unsigned type = info & 0xF;
        const unsigned binding = info >> 4;
        // Objects, functions and plain labels defined in a section of the file.
        if (type > 2 || sectionIndex == kUndefined || sectionIndex >= kReserved) continue;
        if (nameOffset >= names.size()) continue;
        // The name must end within the string table; one that is unterminated or empty drops its
        // symbol, not the whole read.
        const std::size_t end = names.find('\0', nameOffset);
        if (end == std::string_view::npos || end == nameOffset) continue;
        out.push_back({std::string(names.substr(nameOffset, end - nameOffset)), word(file, at + 4),
                       word(file, at + 8), type == 2, binding == 1 || binding == 2});
    }
    // locate() does a binary search on this order and takes the first symbol at an address as the
    // preferred one, which is why global ones sort ahead.
    std::stable_sort(out.begin(), out.end(), [](const Symbol& a, const Symbol& b) {
        if (a.address != b.address) return a.address < b.address;
        if (a.global != b.global) return a.global;
        return a.name < b.name;
    });
    return std::nullopt;
}

const Symbol* SymbolTable::find(std::string_view name) const {
    const Symbol* found = nullptr;
    for (const Symbol& s : symbols_) {
        if (s.name != name) continue;
        if (s.global) return &s;
        // A local match is only remembered, as a global one may follow at a higher address; among
        // locals the lowest address wins.
        if (found == nullptr) found = &s;
    }
    return found;
}

std::optional<Location> SymbolTable::locate(std::uint32_t address) const {
    // The symbols at or below the address end at `below`.
    const auto below =
        std::upper_bound(symbols_.begin(), symbols_.end(), address,
                         [](std::uint32_t a, const Symbol& s) { return a < s.address; });
    if (below == symbols_.begin()) return std::nullopt;
    auto firstAt = [&](std::vector<Symbol>::const_iterator it) {
        // The first (a global one if any) of the symbols at the same address.
        while (it != symbols_.begin() && std::prev(it)->address == it->address) --it;
        return it;
    };
    // Walks down from the nearest symbol, so of several extents holding the address the one
    // starting highest wins. For 0x1010, a label of size 0 at 0x1008 is passed over and a function
    // at 0x1000 of size 0x20 gives offset 0x10.
    for (auto it = below; it != symbols_.begin();) {
        --it;
        if (it->size != 0 && address - it->address < it->size) {
            // Moves to the preferred symbol at that address whose own extent reaches far enough;
            // the loop below ends at the latest at the symbol that matched.
            auto first = firstAt(it);
            while (first->size == 0 || address - first->address >= first->size) ++first;
            return Location{&*first, address - first->address};
        }
    }
    const auto nearest = firstAt(std::prev(below));
    return Location{&*nearest, address - nearest->address};
}

std::string SymbolTable::describe(std::uint32_t address) const {
    const std::optional<Location> at = locate(address);
    if (!at) return {};
    if (at->offset == 0) return at->symbol->name;
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%x", at->offset);
    return at->symbol->name + offset;
}

std::optional<std::uint32_t> loadedWord(std::string_view file, std::uint32_t address) {
    constexpr std::size_t kProgramHeaderSize = 32;
    constexpr std::uint32_t kLoad = 1;  // PT_LOAD
    if (file.size() < kFileHeaderSize ||
        file.substr(0, 4) !=
            "\x7f"
            "ELF" ||
        file[4] != 1 || file[5] != 2)
        return std::nullopt;
    const std::uint32_t headerOffset = word(file, 0x1C);
    const std::uint16_t entrySize = half(file, 0x2A);
    const std::uint16_t count = half(file, 0x2C);
    if (entrySize < kProgramHeaderSize) return std::nullopt;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint64_t at = headerOffset + std::uint64_t{i} * entrySize;
        if (!inside(file, at, kProgramHeaderSize)) return std::nullopt;
        const std::size_t h = static_cast<std::size_t>(at);
        if (word(file, h) != kLoad) continue;
        const std::uint32_t offset = word(file, h + 4), start = word(file, h + 8);
        // This is the segment's size in the file, not in memory, so its zero-filled tail does not
        // count as covered.
        const std::uint32_t size = word(file, h + 16);
        // 64-bit arithmetic: neither the segment's end nor the word's can wrap.
        if (address < start || std::uint64_t{address} + 4 > std::uint64_t{start} + size) continue;
        // With offset 0x1000, start 0x80000400 and size 0x100, address 0x800004FC is the last that
        // fits and reads from 0x10FC.
        const std::uint64_t where = std::uint64_t{offset} + (address - start);
        if (!inside(file, where, 4)) return std::nullopt;
        return word(file, static_cast<std::size_t>(where));
    }
    return std::nullopt;
}

}  // namespace elf
