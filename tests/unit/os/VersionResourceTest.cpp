// The version block reader on real executables built with and without a block, and on
// hand-made ELF files that lie about their sections.
#include "platform/os/VersionResource.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "TempDir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The stream is a temporary, so it is flushed and closed when this statement ends and the reader
// can open the file at once. Opening for output truncates, which lets a loop write the same name
// again without the tail of a longer earlier file staying behind.
void Write(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The terminating zero counts as part of the value: Text("Glasswing") gives 10 bytes, and the
// lookups below expect that length.
Bytes Text(const std::string& s, bool zero = true) {
    Bytes b(s.begin(), s.end());
    if (zero) b.push_back(0);
    return b;
}

std::string Lookup(const Bytes& block, const std::string& path) {
    const void* value = nullptr;
    std::uint32_t length = 0;
    if (!os::VerQueryValue(block.data(), std::uint32_t(block.size()), path, &value, &length)) return "<none>";
    return std::string(static_cast<const char*>(value), length);
}

// The buffer has exactly the size reported by the first call. An empty result means that either
// call failed.
Bytes ReadBlock(const std::string& path) {
    const std::uint32_t size = os::GetFileVersionInfoSize(path);
    Bytes block(size);
    if (size == 0 || !os::GetFileVersionInfo(path, size, block.data())) return {};
    return block;
}

// Tests rely on the order of the entries: ProductName comes last, so cutting bytes off the end
// damages it and leaves Translation whole. The Translation bytes, read as two little-endian 16-bit
// words, give 0411 and FDE9, the table name in the second key.
const Bytes SampleBlock = os::EncodeVersionBlock({
    {"\\VarFileInfo\\Translation", {0x11, 0x04, 0xE9, 0xFD}},
    {"\\StringFileInfo\\0411FDE9\\ProductName", Text("Glasswing")},
});

// An ELF file of the given class: a null section, the section-name table and the version
// section, then the section headers. `spoil` may change any header before writing.
template <class Ehdr, class Shdr>
Bytes MakeElf(const Bytes& section, unsigned char elfClass,
              const std::function<void(Ehdr&, Shdr*)>& spoil = nullptr) {
    // The length must be given, because the text starts with a zero byte and would otherwise count
    // as empty. The names start at 1 and 11, the values used for sh_name below: 1 + 9 + 1 + 11 + 1
    // = 23 bytes.
    const std::string names = std::string("\0.shstrtab\0.gw_version\0", 23);
    Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = elfClass;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_ehsize = sizeof(Ehdr);
    eh.e_shentsize = sizeof(Shdr);
    eh.e_shnum = 3;
    eh.e_shstrndx = 1;
    Shdr sh[3]{};
    sh[1].sh_name = 1;
    sh[1].sh_type = SHT_STRTAB;
    sh[1].sh_offset = sizeof(Ehdr);
    sh[1].sh_size = names.size();
    sh[2].sh_name = 11;
    sh[2].sh_type = SHT_PROGBITS;
    sh[2].sh_offset = sizeof(Ehdr) + names.size();
    sh[2].sh_size = section.size();
    // For the 64-bit class the names start at 64, the section at 87 and this table at 87 plus the
    // section's size. Nothing is rounded up, so the reader also has to cope with headers at
    // unaligned offsets.
    eh.e_shoff = sizeof(Ehdr) + names.size() + section.size();
    // Called once all fields agree with each other, so a case can shift a good value, as with
    // e_shoff += 1000. It reaches the headers alone; the name and section bytes are written as
    // they are.
    if (spoil) spoil(eh, sh);

    Bytes out(sizeof(Ehdr));
    std::memcpy(out.data(), &eh, sizeof eh);
    out.insert(out.end(), names.begin(), names.end());
    out.insert(out.end(), section.begin(), section.end());
    const auto* raw = reinterpret_cast<const std::uint8_t*>(sh);
    out.insert(out.end(), raw, raw + sizeof sh);
    return out;
}

using Spoil64 = std::function<void(Elf64_Ehdr&, Elf64_Shdr*)>;
Bytes Elf64(const Bytes& section, const Spoil64& spoil = nullptr) {
    return MakeElf<Elf64_Ehdr, Elf64_Shdr>(section, ELFCLASS64, spoil);
}

}  // namespace

TEST(VersionResource, BuiltExecutablesCarryTheirBlockOrNone) {
    const Bytes block = ReadBlock(GW_VERSION_SAMPLE);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(Lookup(block, "\\VarFileInfo\\Translation"), std::string("\x11\x04\xE9\xFD", 4));
    EXPECT_EQ(Lookup(block, "\\StringFileInfo\\0411FDE9\\FileVersion"), std::string("2.0.5.7\0", 8));
    EXPECT_EQ(Lookup(block, "\\STRINGFILEINFO\\0411fde9\\productname"), std::string("Glasswing\0", 10)) << "any ASCII case";
    EXPECT_EQ(Lookup(block, "\\StringFileInfo\\0411FDE9\\Comments"), std::string("引用 \"a\" \\ b") + '\0');
    EXPECT_EQ(Lookup(block, "\\StringFileInfo\\0411FDE9\\LegalCopyright"), "<none>");

    // A missing Translation entry must not hide the strings: a query that names the table outright
    // still finds them.
    const Bytes withoutTranslation = ReadBlock(GW_VERSION_NO_TRANSLATION);
    ASSERT_FALSE(withoutTranslation.empty());
    EXPECT_EQ(Lookup(withoutTranslation, "\\VarFileInfo\\Translation"), "<none>");
    EXPECT_EQ(Lookup(withoutTranslation, "\\StringFileInfo\\0411FDE9\\ProductName"), std::string("Glasswing\0", 10));

    EXPECT_EQ(os::GetFileVersionInfoSize(GW_VERSION_NONE), 0u);
    EXPECT_EQ(os::GetFileVersionInfoSize("/proc/self/exe"), 0u) << "the test program has no block";
}

TEST(VersionResource, HandMadeFilesOfBothClassesAreRead) {
    TempDir dir;
    Write(dir / "64", Elf64(SampleBlock));
    Write(dir / "32", MakeElf<Elf32_Ehdr, Elf32_Shdr>(SampleBlock, ELFCLASS32));
    for (const char* name : {"64", "32"}) {
        EXPECT_EQ(ReadBlock(dir / name), SampleBlock) << name;
    }
    // More sections than the file header's field holds: the count moves to section 0.
    Write(dir / "extended", Elf64(SampleBlock, [](Elf64_Ehdr& eh, Elf64_Shdr* sh) {
              // With SHN_XINDEX the index of the name table moves as well, to sh_link of section
              // 0. The reader must take both values from there, 3 sections and table 1, to find
              // the block.
              eh.e_shnum = 0;
              eh.e_shstrndx = SHN_XINDEX;
              sh[0].sh_size = 3;
              sh[0].sh_link = 1;
          }));
    EXPECT_EQ(ReadBlock(dir / "extended"), SampleBlock);
    // The section may be longer than the block it holds (alignment padding).
    Bytes padded = SampleBlock;
    // The result must equal the block without these 8 zeros, so the reported size has to come from
    // the length stored in the block and not from sh_size.
    padded.resize(padded.size() + 8, 0);
    Write(dir / "padded", Elf64(padded));
    EXPECT_EQ(ReadBlock(dir / "padded"), SampleBlock);
}

TEST(VersionResource, FilesThatLieGiveNoBlock) {
    Bytes badMagic = SampleBlock;
    badMagic[0] = 'X';
    Bytes longerThanSection = SampleBlock;
    // Byte 4 is the low byte of the block's stored length, which now claims one byte more than the
    // section has.
    longerThanSection[4] += 1;
    Bytes tooShort = SampleBlock;
    // A length of 4 is less than the 8 bytes that stand before the first entry.
    tooShort[4] = 4, tooShort[5] = 0;
    // The wrapping cases catch sums done without an overflow check: an e_shoff of 2^64 - 9 plus
    // the 192-byte table comes to 183, which lies inside the file, and offset 87 plus an sh_size
    // of 2^64 - 1 comes to 86. A name table of 20 bytes ends after ".gw_versi", before the name
    // and its zero are complete.
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty file", {}},
        {"no ELF", Text("#!/bin/sh\necho hello\n")},
        {"block with a wrong magic", Elf64(badMagic)},
        {"block longer than its section", Elf64(longerThanSection)},
        {"block shorter than its header", Elf64(tooShort)},
        {"other byte order", Elf64(SampleBlock, [](Elf64_Ehdr& eh, Elf64_Shdr*) { eh.e_ident[EI_DATA] = ELFDATA2MSB; })},
        {"unknown class", Elf64(SampleBlock, [](Elf64_Ehdr& eh, Elf64_Shdr*) { eh.e_ident[EI_CLASS] = 7; })},
        {"no section headers", Elf64(SampleBlock, [](Elf64_Ehdr& eh, Elf64_Shdr*) { eh.e_shoff = 0; })},
        {"header table past the end", Elf64(SampleBlock, [](Elf64_Ehdr& eh, Elf64_Shdr*) { eh.e_shoff += 1000; })},
        {"header table offset wraps", Elf64(SampleBlock, [](Elf64_Ehdr& eh, Elf64_Shdr*) { eh.e_shoff = ~0ull - 8; })},
        {"more sections than the file holds", Elf64(SampleBlock, [](Elf64_Ehdr& eh, Elf64_Shdr*) { eh.e_shnum = 500; })},
        {"wrong header size", Elf64(SampleBlock, [](Elf64_Ehdr& eh, Elf64_Shdr*) { eh.e_shentsize = 40; })},
        {"name table index out of range", Elf64(SampleBlock, [](Elf64_Ehdr& eh, Elf64_Shdr*) { eh.e_shstrndx = 3; })},
        {"name table of the wrong type", Elf64(SampleBlock, [](Elf64_Ehdr&, Elf64_Shdr* sh) { sh[1].sh_type = SHT_PROGBITS; })},
        {"name table past the end", Elf64(SampleBlock, [](Elf64_Ehdr&, Elf64_Shdr* sh) { sh[1].sh_size = 1u << 30; })},
        {"name outside the name table", Elf64(SampleBlock, [](Elf64_Ehdr&, Elf64_Shdr* sh) { sh[2].sh_name = 4000; })},
        {"name cut by the table's end", Elf64(SampleBlock, [](Elf64_Ehdr&, Elf64_Shdr* sh) { sh[1].sh_size = 20; })},
        {"section past the end", Elf64(SampleBlock, [](Elf64_Ehdr&, Elf64_Shdr* sh) { sh[2].sh_offset = 1u << 20; })},
        {"section size wraps", Elf64(SampleBlock, [](Elf64_Ehdr&, Elf64_Shdr* sh) { sh[2].sh_size = ~0ull; })},
        {"section without bytes in the file", Elf64(SampleBlock, [](Elf64_Ehdr&, Elf64_Shdr* sh) { sh[2].sh_type = SHT_NOBITS; })},
    };
    TempDir dir;
    for (const auto& c : cases) {
        Write(dir / "elf", c.file);
        EXPECT_EQ(os::GetFileVersionInfoSize(dir / "elf"), 0u) << c.what;
        // The read is tried even though the size was 0, since a caller may skip the first call; it
        // has to check the file by itself.
        Bytes buffer(256);
        EXPECT_FALSE(os::GetFileVersionInfo(dir / "elf", 256, buffer.data())) << c.what;
    }
    EXPECT_EQ(os::GetFileVersionInfoSize(dir / "missing"), 0u);
    EXPECT_EQ(os::GetFileVersionInfoSize(dir.Path()), 0u) << "a directory";

    // Every cut of a good file: nothing read past the end, no block unless whole.
    const Bytes whole = Elf64(SampleBlock);
    // The section headers stand at the end of the file, so even the longest cut, one byte short,
    // leaves the last header incomplete. The full length is left out because that file is good.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        Write(dir / "cut", Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(length)));
        EXPECT_EQ(os::GetFileVersionInfoSize(dir / "cut"), 0u) << length;
    }
}

TEST(VersionResource, QueriesStayInsideTheBlock) {
    EXPECT_EQ(Lookup(SampleBlock, "\\StringFileInfo\\0411FDE9\\ProductName"), std::string("Glasswing\0", 10));
    EXPECT_EQ(Lookup(SampleBlock, "\\StringFileInfo\\0411FDE9\\Product"), "<none>");
    // A buffer shorter than the block claims: the cut entry is not found.
    const Bytes cut(SampleBlock.begin(), SampleBlock.end() - 3);
    EXPECT_EQ(Lookup(cut, "\\StringFileInfo\\0411FDE9\\ProductName"), "<none>");
    EXPECT_EQ(Lookup(cut, "\\VarFileInfo\\Translation"), std::string("\x11\x04\xE9\xFD", 4));
    // An entry whose lengths run past the end.
    Bytes lying = os::EncodeVersionBlock({{"\\A", Text("x")}});
    // The first entry starts at byte 8, and its byte 2 belongs to its lengths. With 0xFF there the
    // entry claims far more than the few bytes that follow.
    lying[8 + 2] = 0xFF;
    EXPECT_EQ(Lookup(lying, "\\A"), "<none>");
    // Both outputs start with values that a failed query must overwrite, so the checks below show
    // that they are reset and not just left alone.
    const void* value = &lying;
    std::uint32_t length = 7;
    EXPECT_FALSE(os::VerQueryValue(nullptr, 0, "\\A", &value, &length));
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(length, 0u);
}
