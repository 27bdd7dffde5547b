// Reads the built library's ELF file (32-bit or 64-bit, whatever the
// target) and checks what a host sees of it: the SONAME and the dynamic
// symbols the library defines. Everything but the entry points and the
// driver object must stay hidden.
#include <elf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

std::string libraryPath;

struct DynamicInfo {
    bool valid = false;
    std::string error;
    std::string soname;
    std::set<std::string> defined;  // global or weak symbols with a definition
};

template <typename Ehdr, typename Shdr, typename Sym, typename Dyn>
DynamicInfo readDynamic(const std::vector<char> &file)
{
    DynamicInfo info;
    auto at = [&file](size_t offset, size_t size) -> const char * {
        return offset + size <= file.size() ? file.data() + offset : nullptr;
    };
    Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    std::vector<Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i) {
        const char *p = at(header.e_shoff + i * header.e_shentsize, sizeof(Shdr));
        if (p == nullptr) {
            info.error = "section table outside the file";
            return info;
        }
        std::memcpy(&sections[i], p, sizeof(Shdr));
    }
    auto stringAt = [&](const Shdr &table, size_t index) {
        const char *p = at(table.sh_offset + index, 1);
        return p != nullptr ? std::string(p) : std::string();
    };
    // Calls visit with each whole entry of a section that lies in the file.
    auto forEachEntry = [&](const Shdr &section, auto entry, auto visit) {
        for (size_t off = 0; off + sizeof entry <= section.sh_size; off += sizeof entry) {
            const char *p = at(section.sh_offset + off, sizeof entry);
            if (p == nullptr)
                break;
            std::memcpy(&entry, p, sizeof entry);
            visit(entry);
        }
    };
    for (const Shdr &section : sections) {
        if (section.sh_type == SHT_DYNSYM) {
            const Shdr &strings = sections.at(section.sh_link);
            forEachEntry(section, Sym(), [&](const Sym &symbol) {
                const int binding = symbol.st_info >> 4;
                if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK))
                    info.defined.insert(stringAt(strings, symbol.st_name));
            });
        } else if (section.sh_type == SHT_DYNAMIC) {
            const Shdr &strings = sections.at(section.sh_link);
            forEachEntry(section, Dyn(), [&](const Dyn &entry) {
                if (entry.d_tag == DT_SONAME)
                    info.soname = stringAt(strings, entry.d_un.d_val);
            });
        }
    }
    info.valid = true;
    return info;
}

DynamicInfo readLibrary(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DynamicInfo info;
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        info.error = "not an ELF file: " + path;
        return info;
    }
    if (file[EI_CLASS] == ELFCLASS32)
        return readDynamic<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(file);
    return readDynamic<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(file);
}

const std::set<std::string> EXPECTED = {
    "driver",
    "intf_initProperty",
    "intf_setAddrValueChangeCallBack",
    "intf_dealRcvFrame",
    "intf_getSendFrame",
    "intf_getProtocolType",
    "intf_getDriverParameter",
    "intf_getDriverPropertyPage",
    "intf_SetDriverPropertyPage",
    "intf_getData",
    "intf_setData",
    "intf_addConditionRead",
    "intf_addrMerge",
    "intf_checkAddrValidity",
    "intf_checkAddr",
    "intf_getRegListByType",
    "intf_getRegDiscription",
    "intf_multiCopy",
    "intf_setRcpAddress",
};

}  // namespace

TEST(LibraryFile, HasTheSoname)
{
    const DynamicInfo info = readLibrary(libraryPath);
    ASSERT_TRUE(info.valid) << info.error;
    EXPECT_EQ(info.soname, "libmodbus_ascii_slave.so.1");
}

TEST(LibraryFile, ExportsExactlyTheEntryPointsAndTheDriver)
{
    const DynamicInfo info = readLibrary(libraryPath);
    ASSERT_TRUE(info.valid) << info.error;
    std::vector<std::string> extra;
    std::vector<std::string> missing;
    std::set_difference(info.defined.begin(), info.defined.end(), EXPECTED.begin(), EXPECTED.end(),
                        std::back_inserter(extra));
    std::set_difference(EXPECTED.begin(), EXPECTED.end(), info.defined.begin(), info.defined.end(),
                        std::back_inserter(missing));
    EXPECT_TRUE(extra.empty()) << "exported but not ours to export: " << ::testing::PrintToString(extra);
    EXPECT_TRUE(missing.empty()) << "not exported: " << ::testing::PrintToString(missing);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    libraryPath = argv[1];
    return RUN_ALL_TESTS();
}
