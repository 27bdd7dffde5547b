// Reads the built library's ELF file (32-bit or 64-bit, whatever the
// target) and checks what a host sees of it: the SONAME and the dynamic
// symbols the library defines (everything but the entry points and the driver
// object must stay hidden), the libraries it needs, and, for the ARM panels,
// the symbol versions it asks of their C and C++ runtimes.
#include <elf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// main fills this in before the tests run; each test reads the library anew through it.
std::string libraryPath;

// A symbol the library takes from another file at a given version.
struct VersionedImport {
    std::string symbol;
    std::string file;
    std::string version;
};

// valid turns true only at the end of a complete read. Until then error says what stopped it, and
// the other members are not to be relied on.
struct DynamicInfo {
    bool valid = false;
    std::string error;
    unsigned machine = EM_NONE;
    std::string soname;
    std::set<std::string> needed;
    std::set<std::string> defined;  // global or weak symbols with a definition
    std::vector<VersionedImport> imports;
};

// The four types are the 32-bit or the 64-bit ELF structures, which differ in field sizes and
// order. One pass over the sections collects symbols, version indexes and version needs; since
// these sections can come in any order, they are joined only afterwards. The caller must have
// checked that the file is at least as long as an Ehdr.
template <typename Ehdr, typename Shdr, typename Sym, typename Dyn>
DynamicInfo readDynamic(const std::vector<char> &file)
{
    DynamicInfo info;
    std::vector<Sym> symbols;
    std::vector<std::string> symbolNames;
    // Runs parallel to symbols and symbolNames: element i of each belongs to the same dynamic
    // symbol, so no entry may be left out of just one of them, not even the empty first symbol.
    std::vector<Elf32_Half> symbolVersions;  // the version index of each dynamic symbol
    struct Needed {
        std::string file;
        std::string version;
    };
    std::map<unsigned, Needed> versionNeeds;  // by version index
    auto at = [&file](size_t offset, size_t size) -> const char * {
        return offset + size <= file.size() ? file.data() + offset : nullptr;
    };
    Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    info.machine = header.e_machine;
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
        // Entries are copied out with memcpy because nothing guarantees that their place in the
        // byte buffer is aligned for the structure. The entry parameter carries the type and is
        // reused as the buffer.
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
            // sh_link of this section is the index of the string table that its names are offsets
            // into; at() throws if there is no such section.
            const Shdr &strings = sections.at(section.sh_link);
            forEachEntry(section, Sym(), [&](const Sym &symbol) {
                symbols.push_back(symbol);
                symbolNames.push_back(stringAt(strings, symbol.st_name));
            });
        } else if (section.sh_type == SHT_DYNAMIC) {
            const Shdr &strings = sections.at(section.sh_link);
            forEachEntry(section, Dyn(), [&](const Dyn &entry) {
                if (entry.d_tag == DT_SONAME)
                    info.soname = stringAt(strings, entry.d_un.d_val);
                else if (entry.d_tag == DT_NEEDED)
                    info.needed.insert(stringAt(strings, entry.d_un.d_val));
            });
        } else if (section.sh_type == SHT_GNU_versym) {
            forEachEntry(section, Elf32_Half(),
                         [&](Elf32_Half index) { symbolVersions.push_back(index); });
        } else if (section.sh_type == SHT_GNU_verneed) {
            // A chain of files, each with a chain of the versions needed of it.
            const Shdr &strings = sections.at(section.sh_link);
            size_t offset = section.sh_offset;
            for (;;) {
                const char *p = at(offset, sizeof(Elf32_Verneed));
                if (p == nullptr)
                    break;
                Elf32_Verneed need;  // the same layout in 32-bit and 64-bit files
                std::memcpy(&need, p, sizeof need);
                // vn_aux and vn_next count from the start of this file record, and vna_next from
                // the start of the current version record, not from the section. A next value of 0
                // ends its chain.
                size_t auxOffset = offset + need.vn_aux;
                for (unsigned i = 0; i < need.vn_cnt; ++i) {
                    const char *q = at(auxOffset, sizeof(Elf32_Vernaux));
                    if (q == nullptr)
                        break;
                    Elf32_Vernaux aux;
                    std::memcpy(&aux, q, sizeof aux);
                    // vna_other is the number that the version table uses for a symbol of this
                    // version, hence the key for the join below.
                    versionNeeds[aux.vna_other] = {stringAt(strings, need.vn_file),
                                                   stringAt(strings, aux.vna_name)};
                    if (aux.vna_next == 0)
                        break;
                    auxOffset += aux.vna_next;
                }
                if (need.vn_next == 0)
                    break;
                offset += need.vn_next;
            }
        }
    }
    for (size_t i = 0; i < symbols.size(); ++i) {
        const Sym &symbol = symbols[i];
        const int binding = symbol.st_info >> 4;
        if (symbol.st_shndx != SHN_UNDEF) {
            if (binding == STB_GLOBAL || binding == STB_WEAK)
                info.defined.insert(symbolNames[i]);
            continue;
        }
        // The top bit of a version index only marks a hidden version, so 0x8003 stands for index
        // 3. Indexes 0 and 1 mean local and unversioned global symbols; no version need carries
        // them, so such imports are left out of the list.
        const unsigned index = i < symbolVersions.size() ? (symbolVersions[i] & 0x7FFF) : 0;
        const auto need = versionNeeds.find(index);
        if (need != versionNeeds.end())
            info.imports.push_back({symbolNames[i], need->second.file, need->second.version});
    }
    info.valid = true;
    return info;
}

DynamicInfo readLibrary(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DynamicInfo info;
    // A file that cannot be opened gives an empty vector and ends here too. The 64-bit header is
    // the larger of the two, so this one size check covers both readers.
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        info.error = "not an ELF file: " + path;
        return info;
    }
    if (file[EI_CLASS] == ELFCLASS32)
        return readDynamic<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(file);
    return readDynamic<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(file);
}

// When an entry point is added or dropped, this list must change with it. The set keeps its names
// sorted, which set_difference relies on below.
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
    // The difference is taken in both directions: a leaked symbol, weak ones included, lands in
    // extra, and an entry point that is not visible lands in missing.
    std::set_difference(info.defined.begin(), info.defined.end(), EXPECTED.begin(), EXPECTED.end(),
                        std::back_inserter(extra));
    std::set_difference(EXPECTED.begin(), EXPECTED.end(), info.defined.begin(), info.defined.end(),
                        std::back_inserter(missing));
    EXPECT_TRUE(extra.empty()) << "exported but not ours to export: "
                               << ::testing::PrintToString(extra);
    EXPECT_TRUE(missing.empty()) << "not exported: " << ::testing::PrintToString(missing);
}

TEST(LibraryFile, NeedsOnlyQtCoreAndTheCAndCxxRuntimes)
{
    const DynamicInfo info = readLibrary(libraryPath);
    ASSERT_TRUE(info.valid) << info.error;
    // This is an upper bound: apart from Qt Core, which is required below, the library may do
    // without any of them. Only its own direct needs are looked at, not those of the libraries it
    // loads.
    const std::set<std::string> allowed = {MAS_QT_CORE_SONAME, "libstdc++.so.6", "libgcc_s.so.1",
                                           "libc.so.6", "libm.so.6"};
    std::vector<std::string> extra;
    std::set_difference(info.needed.begin(), info.needed.end(), allowed.begin(), allowed.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(extra.empty()) << "needs more than Qt Core and the C/C++ runtimes: "
                               << ::testing::PrintToString(extra);
    EXPECT_EQ(info.needed.count(MAS_QT_CORE_SONAME), 1u) << "does not need " << MAS_QT_CORE_SONAME;
}

// The newest version of each runtime interface an older ARM panel provides:
// glibc's first ARM EABI release, the C++ runtime of GCC 3.4 and its ARM EABI
// additions, and the EABI unwinder of libgcc.
const std::map<std::string, std::vector<int>> PANEL_VERSION_LIMITS = {
    {"GLIBC", {2, 4}},         {"GLIBCXX", {3, 4}}, {"CXXABI", {1, 3}},
    {"CXXABI_ARM", {1, 3, 3}}, {"GCC", {3, 5}},
};

// "GLIBCXX_3.4.29" -> {"GLIBCXX", {3, 4, 29}}; false when it is not of that form.
bool splitVersion(const std::string &version, std::string &family, std::vector<int> &numbers)
{
    // The last underscore splits, since a family name may hold one itself: "CXXABI_ARM_1.3.3"
    // gives CXXABI_ARM and 1, 3, 3.
    const size_t underscore = version.find_last_of('_');
    if (underscore == std::string::npos || underscore + 1 == version.size())
        return false;
    family = version.substr(0, underscore);
    numbers.clear();
    size_t at = underscore + 1;
    // With <= a trailing dot is still looked at: in "GCC_3." the part after it is empty and the
    // result is false. After a proper last number, at is one past the size and the loop ends.
    while (at <= version.size()) {
        const size_t dot = std::min(version.find('.', at), version.size());
        const std::string part = version.substr(at, dot - at);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        numbers.push_back(std::atoi(part.c_str()));
        at = dot + 1;
    }
    return true;
}

TEST(LibraryFile, AsksNoNewerRuntimeVersionsThanOlderArmPanelsHave)
{
    const DynamicInfo info = readLibrary(libraryPath);
    ASSERT_TRUE(info.valid) << info.error;
    if (info.machine != EM_ARM)
        GTEST_SKIP() << "the limits are the ARM panels'; this library is for another machine";
    const std::set<std::string> runtimes = {"libstdc++.so.6", "libgcc_s.so.1", "libc.so.6",
                                            "libm.so.6"};
    // Counts the imports compared, so that the test cannot pass just because no version data was
    // found.
    int checked = 0;
    for (const VersionedImport &import : info.imports) {
        if (runtimes.count(import.file) == 0)
            continue;
        ++checked;
        std::string family;
        std::vector<int> numbers;
        const bool known = splitVersion(import.version, family, numbers)
            && PANEL_VERSION_LIMITS.count(family) == 1;
        EXPECT_TRUE(known) << import.symbol << " needs " << import.version << " of " << import.file
                           << ", a version an older panel may not have";
        if (known) {
            // Vectors compare number by number: 2.17 exceeds 2.4 because 17 > 4, where comparing
            // text would say the opposite. A longer list that begins with the same numbers is
            // greater, so 3.4.29 fails against 3.4.
            EXPECT_LE(numbers, PANEL_VERSION_LIMITS.at(family))
                << import.symbol << " needs " << import.version << " of " << import.file
                << ", newer than an older panel has";
        }
    }
    EXPECT_GT(checked, 0) << "found no versioned imports from the runtimes";
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The tests are listed without the library (CTest asks for the list).
    if (argc != 2 && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    if (argc == 2)
        libraryPath = argv[1];
    return RUN_ALL_TESTS();
}
