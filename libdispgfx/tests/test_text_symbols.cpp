// The library carries its own build of the main program's text conversion.
// Neither the library nor Varno may name that code in its dynamic symbol
// table: a name there is what would let one bind to the other's copy.
#include "EncodeConvertor.h"
#include "graph_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <link.h>
#include <string>
#include <vector>

namespace {
struct DynamicSymbol {
    std::string name;
    bool defined;
};

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
bool ReadAt(const std::vector<uint8_t>& file, uint64_t at, T* out)
{
    if (at > file.size() || file.size() - at < sizeof(T))
        return false;
    std::memcpy(out, file.data() + at, sizeof(T));
    return true;
}

// The dynamic symbols of an ELF file of this machine's class.
std::vector<DynamicSymbol> DynamicSymbols(const std::string& path)
{
    const std::vector<uint8_t> file = ReadFile(path);
    std::vector<DynamicSymbol> out;
    ElfW(Ehdr) eh;
    if (!ReadAt(file, 0, &eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return out;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        ElfW(Shdr) sh, strings;
        if (!ReadAt(file, eh.e_shoff + uint64_t(i) * eh.e_shentsize, &sh) || sh.sh_type != SHT_DYNSYM)
            continue;
        if (!ReadAt(file, eh.e_shoff + uint64_t(sh.sh_link) * eh.e_shentsize, &strings))
            return out;
        for (uint64_t at = 0; at + sizeof(ElfW(Sym)) <= sh.sh_size; at += sizeof(ElfW(Sym))) {
            ElfW(Sym) sym;
            if (!ReadAt(file, sh.sh_offset + at, &sym) || sym.st_name >= strings.sh_size)
                break;
            const uint64_t name = strings.sh_offset + sym.st_name;
            if (name >= file.size())
                break;
            const char* begin = reinterpret_cast<const char*>(file.data() + name);
            out.push_back({std::string(begin, strnlen(begin, file.size() - name)), sym.st_shndx != SHN_UNDEF});
        }
    }
    return out;
}

// Names of the converter, the Convert text helpers, the log library and the
// code page table that the library links in.
bool OfTheConversion(const std::string& name)
{
    for (const char* part : {"EncodeConvertor", "_ZN7Convert", "logERR_c", "logWARN_c", "Cp866_", "toCp866"})
        if (name.find(part) != std::string::npos)
            return true;
    return false;
}
} // namespace

TEST(LibraryText, TheLibraryNamesNoneOfItsConversionCode)
{
    const std::vector<DynamicSymbol> symbols = DynamicSymbols(DISPGFX_SO);
    ASSERT_GT(symbols.size(), 100u);
    bool exportsTheDisplay = false;
    for (const DynamicSymbol& s : symbols) {
        EXPECT_FALSE(OfTheConversion(s.name)) << s.name << (s.defined ? " defined" : " wanted");
        exportsTheDisplay = exportsTheDisplay || (s.defined && s.name.find("13MulticolorLCD") != std::string::npos);
    }
    EXPECT_TRUE(exportsTheDisplay);
}

TEST(LibraryText, VarnoExportsNoneOfItsOwnCopy)
{
    for (const DynamicSymbol& s : DynamicSymbols(VARNO_BIN))
        EXPECT_FALSE(s.defined && OfTheConversion(s.name)) << s.name;
}

TEST(LibraryText, EachCopyConvertsInAProcessHoldingBoth)
{
    // This program links the main program's copy beside the library.
    int error = 0;
    EncodeConvertor converter;
    EXPECT_EQ(converter.CP866toUTF8("\x8A\xA0\xE1\xE1\xA0 \xFC", &error), "Касса №");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Convert_::char_to_string_convert("ab\0\0", 4), "ab");
}
