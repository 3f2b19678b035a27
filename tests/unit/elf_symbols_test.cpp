// ElfSymbols: the symbol table of a small ELF32 big-endian file built here field by field, its
// lookups by name and by address, and the reader against broken and hostile files: each bad
// field of a table row gives its error, every truncation and thousands of byte changes give
// an error or a table, never a read outside the bytes (the sanitizer build checks that).
#include "debugger/ElfSymbols.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

struct SymbolSpec {
    std::string name;
    std::uint32_t value, size;
    unsigned type, binding;  // STT_*, STB_*
    std::uint16_t section;   // 0 undefined, 1 .text, 0xFFF1 absolute
};

void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v >> 8);
    b[at + 1] = static_cast<char>(v);
}

// Offsets of the parts the rows below break.
constexpr std::size_t kSectionTable = 0x34;  // right after the file header
constexpr std::size_t kSymtabHeader = kSectionTable + 2 * 40;
constexpr std::size_t kStrtabHeader = kSectionTable + 3 * 40;

// Sections: null, .text (no bytes), .symtab, .strtab; the section table follows the header,
// then the symbols, then their names.
std::string buildElf(const std::vector<SymbolSpec>& symbols) {
    std::string names(1, '\0');
    std::string table(16, '\0');  // the null symbol
    for (const SymbolSpec& s : symbols) {
        std::string entry(16, '\0');
        put32(entry, 0, static_cast<std::uint32_t>(names.size()));
        put32(entry, 4, s.value);
        put32(entry, 8, s.size);
        entry[12] = static_cast<char>(s.binding << 4 | s.type);
        put16(entry, 14, s.section);
        table += entry;
        names += s.name;
        names += '\0';
    }
    std::string f(kSectionTable + 4 * 40, '\0');
    f.replace(0, 4,
              "\x7f"
              "ELF");
    f[4] = 1;  // 32-bit
    f[5] = 2;  // big-endian
    f[6] = 1;
    put16(f, 0x10, 2);  // executable
    put16(f, 0x12, 8);  // MIPS
    put32(f, 0x20, kSectionTable);
    put16(f, 0x28, 52);
    put16(f, 0x2E, 40);
    put16(f, 0x30, 4);
    const std::uint32_t symtabOffset = static_cast<std::uint32_t>(f.size());
    const std::uint32_t strtabOffset = symtabOffset + static_cast<std::uint32_t>(table.size());
    put32(f, kSectionTable + 40 + 4, 1);  // .text: PROGBITS
    put32(f, kSymtabHeader + 4, 2);       // SYMTAB
    put32(f, kSymtabHeader + 16, symtabOffset);
    put32(f, kSymtabHeader + 20, static_cast<std::uint32_t>(table.size()));
    put32(f, kSymtabHeader + 24, 3);  // its names: section 3
    put32(f, kSymtabHeader + 36, 16);
    put32(f, kStrtabHeader + 4, 3);  // STRTAB
    put32(f, kStrtabHeader + 16, strtabOffset);
    put32(f, kStrtabHeader + 20, static_cast<std::uint32_t>(names.size()));
    return f + table + names;
}

constexpr unsigned kNoType = 0, kObject = 1, kFunc = 2, kSection = 3, kFile = 4;
constexpr unsigned kLocal = 0, kGlobal = 1, kWeak = 2;

const std::vector<SymbolSpec> kProgram = {
    {"x.c", 0, 0, kFile, kLocal, 0xFFF1},
    {"", 0x80000400, 0, kSection, kLocal, 1},
    {"main", 0x80000500, 0x40, kFunc, kGlobal, 1},
    {"main_local", 0x80000500, 0x40, kFunc, kLocal, 1},
    {"loop", 0x80000520, 0, kNoType, kLocal, 1},
    {"helper", 0x80000540, 0x10, kFunc, kLocal, 1},
    {"_exit", 0x80000560, 0, kNoType, kGlobal, 1},
    {"table", 0x80001000, 0x100, kObject, kWeak, 1},
    {"printf", 0, 0, kFunc, kGlobal, 0},
    {"_program_size", 0x1234, 0, kNoType, kGlobal, 0xFFF1},
    {"dup", 0x80002000, 4, kObject, kLocal, 1},
    {"dup", 0x80003000, 4, kObject, kGlobal, 1},
};

TEST(ElfSymbols, ReadsNamedDefinedSymbolsInAddressOrder) {
    elf::SymbolTable t;
    ASSERT_EQ(elf::readSymbols(buildElf(kProgram), t), std::nullopt);
    std::vector<std::string> names;
    for (const elf::Symbol& s : t.symbols()) names.push_back(s.name);
    // No file, section, undefined or absolute symbol; at one address the global one first.
    EXPECT_EQ(names, (std::vector<std::string>{"main", "main_local", "loop", "helper", "_exit",
                                               "table", "dup", "dup"}));
    const elf::Symbol* main = t.find("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->address, 0x80000500u);
    EXPECT_EQ(main->size, 0x40u);
    EXPECT_TRUE(main->function);
    EXPECT_TRUE(main->global);
    EXPECT_FALSE(t.find("helper")->global);
    EXPECT_TRUE(t.find("table")->global);  // weak counts as global
    EXPECT_FALSE(t.find("table")->function);
}

TEST(ElfSymbols, FindPrefersTheGlobalOfTwoAndKnowsNoOther) {
    elf::SymbolTable t;
    ASSERT_EQ(elf::readSymbols(buildElf(kProgram), t), std::nullopt);
    EXPECT_EQ(t.find("dup")->address, 0x80003000u);
    EXPECT_EQ(t.find("_exit")->address, 0x80000560u);
    for (const char* absent : {"printf", "_program_size", "x.c", "", "mai", "main "})
        EXPECT_EQ(t.find(absent), nullptr) << absent;
}

TEST(ElfSymbols, LocatesAnAddressInTheSymbolThatHoldsItElseTheNearestBelow) {
    elf::SymbolTable t;
    ASSERT_EQ(elf::readSymbols(buildElf(kProgram), t), std::nullopt);
    const struct {
        std::uint32_t address;
        const char* described;
    } rows[] = {
        {0x80000500, "main"},         // the start; the global name of the two
        {0x80000524, "main+0x24"},    // inside main, past the label loop (no size)
        {0x8000053C, "main+0x3c"},    // main's last word
        {0x80000540, "helper"},       //
        {0x8000054C, "helper+0xc"},   //
        {0x80000550, "helper+0x10"},  // past helper's end, no later symbol below: nearest
        {0x80000560, "_exit"},        // an assembly label
        {0x80000570, "_exit+0x10"},   //
        {0x800010FF, "table+0xff"},   //
        {0x80001100, "table+0x100"},  // just past table: still the nearest below
        {0x80003000, "dup"},          //
        {0xFFFFFFFF, "dup+0x7fffcfff"},
        {0x800004FF, ""},  // below every symbol
        {0x00000000, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(t.describe(row.address), row.described) << std::hex << row.address;
    const std::optional<elf::Location> at = t.locate(0x80000524);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->symbol->name, "main");
    EXPECT_EQ(at->offset, 0x24u);
    EXPECT_FALSE(t.locate(0x80000000));
}

// One field of the file changed: the reader's answer.
TEST(ElfSymbols, RefusesBrokenFilesWithTheirReason) {
    const std::string good = buildElf(kProgram);
    const struct {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        int width;  // 1, 2 or 4 bytes
        const char* error;
    } rows[] = {
        {"magic", 1, 'X', 1, "not an ELF file"},
        {"64-bit class", 4, 2, 1, "not a 32-bit big-endian ELF file"},
        {"little-endian", 5, 1, 1, "not a 32-bit big-endian ELF file"},
        {"no section table", 0x20, 0, 4, "no symbol table"},
        {"section table past the end", 0x20, 0xFFFFFFF0, 4,
         "the section headers lie outside the file"},
        {"section headers too small", 0x2E, 39, 2, "the section headers lie outside the file"},
        {"more sections than the file holds", 0x30, 0xFFFF, 2,
         "the section headers lie outside the file"},
        {"symbol table a plain section", kSymtabHeader + 4, 1, 4, "no symbol table"},
        {"names in no section", kSymtabHeader + 24, 4, 4, "the symbol table names no string table"},
        {"names in a huge section", kSymtabHeader + 24, 0xFFFFFFFF, 4,
         "the symbol table names no string table"},
        {"names past the end", kStrtabHeader + 16, 0xFFFFFF00, 4,
         "the symbol names lie outside the file"},
        {"names longer than the file", kStrtabHeader + 20, 0xFFFFFFFF, 4,
         "the symbol names lie outside the file"},
        {"symbols past the end", kSymtabHeader + 16, 0x7FFFFFFF, 4,
         "the symbol table lies outside the file"},
        {"symbols wrapping round", kSymtabHeader + 20, 0xFFFFFFF0, 4,
         "the symbol table lies outside the file"},
        {"entries too small", kSymtabHeader + 36, 8, 4, "the symbol table's entries are too small"},
    };
    for (const auto& row : rows) {
        std::string bad = good;
        if (row.width == 1) bad[row.at] = static_cast<char>(row.value);
        if (row.width == 2) put16(bad, row.at, static_cast<std::uint16_t>(row.value));
        if (row.width == 4) put32(bad, row.at, row.value);
        elf::SymbolTable t;
        const std::optional<std::string> why = elf::readSymbols(bad, t);
        EXPECT_EQ(why.value_or("(read)"), row.error) << row.name;
        EXPECT_TRUE(t.symbols().empty()) << row.name;
    }
    elf::SymbolTable t;
    EXPECT_EQ(elf::readSymbols("", t).value_or(""), "not an ELF file");
    EXPECT_EQ(elf::readSymbols("\x7f"
                               "ELF",
                               t)
                  .value_or(""),
              "not a 32-bit big-endian ELF file");
}

TEST(ElfSymbols, SkipsSymbolsWhoseNamesLieOutsideTheirTable) {
    std::string f = buildElf({{"first", 0x80000400, 4, kFunc, kGlobal, 1},
                              {"second", 0x80000404, 4, kFunc, kGlobal, 1},
                              {"third", 0x80000408, 4, kFunc, kGlobal, 1}});
    const std::size_t symbols = kSectionTable + 4 * 40;
    put32(f, symbols + 16 * 1, 0xFFFFFFFF);  // first: a name offset past the names
    // The names end without their last zero: "third" runs into the end of the table.
    put32(f, kStrtabHeader + 20, static_cast<std::uint32_t>(f.size() - 1 - (symbols + 64)));
    elf::SymbolTable t;
    ASSERT_EQ(elf::readSymbols(f, t), std::nullopt);
    ASSERT_EQ(t.symbols().size(), 1u);
    EXPECT_EQ(t.symbols()[0].name, "second");
}

TEST(ElfSymbols, ReadsEveryTruncationAndMutationWithoutReadingOutside) {
    const std::string good = buildElf(kProgram);
    std::size_t tables = 0;
    // Cut anywhere: each prefix is refused. A copy of exactly the prefix's length, so that the
    // sanitizer sees a read past it.
    for (std::size_t n = 0; n <= good.size(); ++n) {
        const std::string prefix = good.substr(0, n);
        elf::SymbolTable t;
        if (!elf::readSymbols(prefix, t)) ++tables;
        EXPECT_LE(t.symbols().size(), 8u);
    }
    EXPECT_EQ(tables, 1u);  // only the whole file: a cut leaves the names outside
    std::mt19937 random(21);
    for (int i = 0; i < 20000; ++i) {
        std::string bad = good;
        for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k)
            bad[random() % bad.size()] = static_cast<char>(random());
        elf::SymbolTable t;
        (void)elf::readSymbols(bad, t);
        for (const elf::Symbol& s : t.symbols()) {
            EXPECT_FALSE(s.name.empty());
            (void)t.describe(s.address + 1);
        }
    }
}

// The file of buildElf with one program header after everything else: a segment of `type` whose
// file bytes `bytes` load at `address`.
std::string withSegment(std::string f, std::uint32_t type, std::uint32_t address,
                        const std::string& bytes) {
    const std::uint32_t header = static_cast<std::uint32_t>(f.size());
    put32(f, 0x1C, header);
    put16(f, 0x2A, 32);
    put16(f, 0x2C, 1);
    std::string ph(32, '\0');
    put32(ph, 0, type);
    put32(ph, 4, header + 32);  // its bytes follow the header
    put32(ph, 8, address);
    put32(ph, 12, address & 0x1FFFFFFF);
    put32(ph, 16, static_cast<std::uint32_t>(bytes.size()));
    put32(ph, 20, static_cast<std::uint32_t>(bytes.size()));
    return f + ph + bytes;
}

TEST(ElfSymbols, LoadedWordComesFromTheSegmentThatCoversAllFourBytes) {
    const std::string code("\x10\x00\xff\xff\x00\x00\x00\x00\x27\xbd\xff\xe8", 12);
    const std::string file = withSegment(buildElf(kProgram), 1, 0x80000400, code);
    struct Row {
        std::uint32_t address;
        std::optional<std::uint32_t> word;
    };
    for (const Row& r :
         {Row{0x80000400, 0x1000FFFF}, Row{0x80000404, 0}, Row{0x80000408, 0x27BDFFE8},
          Row{0x8000040A, std::nullopt}, Row{0x8000040C, std::nullopt},
          Row{0x800003FC, std::nullopt}, Row{0xFFFFFFFE, std::nullopt}}) {
        EXPECT_EQ(elf::loadedWord(file, r.address), r.word) << std::hex << r.address;
    }
    // Only loadable segments count, and a file without program headers has none.
    EXPECT_EQ(elf::loadedWord(withSegment(buildElf(kProgram), 4, 0x80000400, code), 0x80000400),
              std::nullopt);
    EXPECT_EQ(elf::loadedWord(buildElf(kProgram), 0x80000400), std::nullopt);
    // Cut anywhere: the word is there only while its bytes are, and nothing is read outside.
    for (std::size_t n = 0; n <= file.size(); ++n) {
        const std::string prefix = file.substr(0, n);
        const std::optional<std::uint32_t> w = elf::loadedWord(prefix, 0x80000408);
        EXPECT_EQ(w.has_value(), n == file.size()) << n;
    }
}

}  // namespace
