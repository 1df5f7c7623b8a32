/*
 * Finds the version block inside an ELF file and answers lookups in it. LocateBlock goes from the
 * ELF identification bytes through the section table to the block's own header, checking each
 * offset against the file size before using it, and a step that fails leaves the result empty. The
 * size and copy functions each open the file and locate the block anew, while VerQueryValue works
 * only on bytes already in memory. A caller therefore asks the size, provides a buffer, copies the
 * block and then queries it. EncodeVersionBlock writes the same layout that the query walks.
 */
#include "platform/os/VersionResource.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace os {
namespace {

constexpr char Magic[4] = {'G', 'W', 'V', 'I'};
constexpr std::uint32_t HeaderSize = 8;
// More section headers than this is no executable we built; a hostile file could
// otherwise keep us reading for a long time.
constexpr std::uint64_t MaxSections = 1u << 16;

// Owns the descriptor for as long as the object lives. Opening does not report failure itself: a
// file that cannot be opened, or is not a regular file, keeps size 0, so Usable() is false and any
// read of at least one byte is refused.
class File {
public:
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st{};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = std::uint64_t(st.st_size);
    }
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Usable() const { return fd_ >= 0 && size_ > 0; }
    std::uint64_t Size() const { return size_; }

    // Reads exactly n bytes at offset, never past the end of the file as it was opened.
    bool ReadAt(std::uint64_t offset, void* buffer, std::uint64_t n) const {
        // Comparing n with what is left after offset, instead of adding the two, keeps huge values
        // from wrapping around and passing.
        if (offset > size_ || n > size_ - offset) return false;
        auto* out = static_cast<char*>(buffer);
        while (n > 0) {
            const ssize_t got = ::pread(fd_, out, n, off_t(offset));
            if (got < 0 && errno == EINTR) continue;
            // Zero bytes means the file has become shorter since its size was taken, which counts
            // as a failure like any other read error.
            if (got <= 0) return false;
            out += got, offset += std::uint64_t(got), n -= std::uint64_t(got);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
};

struct Range {
    std::uint64_t offset = 0, size = 0;
};

bool Fits(const File& file, std::uint64_t offset, std::uint64_t size) {
    return offset <= file.Size() && size <= file.Size() - offset;
}

// Instantiated with the 32-bit or 64-bit header types, whose fields share their names but differ
// in width. Returns the first section called name, as a range checked to lie within the file.
template <class Ehdr, class Shdr>
std::optional<Range> FindSection(const File& file, std::string_view name) {
    Ehdr eh;
    if (!file.ReadAt(0, &eh, sizeof eh)) return std::nullopt;
    if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Shdr)) return std::nullopt;
    auto header = [&](std::uint64_t index, Shdr& sh) {
        return file.ReadAt(eh.e_shoff + index * sizeof(Shdr), &sh, sizeof sh);
    };
    // Section 0 holds the real count and string-table index when they do not fit the
    // file header's 16-bit fields.
    Shdr first;
    if (!header(0, first)) return std::nullopt;
    const std::uint64_t count = eh.e_shnum != 0 ? eh.e_shnum : first.sh_size;
    const std::uint64_t namesIndex = eh.e_shstrndx != SHN_XINDEX ? eh.e_shstrndx : first.sh_link;
    if (count == 0 || count > MaxSections || namesIndex >= count) return std::nullopt;
    // With count limited to 65536, the product stays small (64-byte headers give 4 MiB), so it
    // cannot overflow, and the later header reads stay inside the file.
    if (!Fits(file, eh.e_shoff, count * sizeof(Shdr))) return std::nullopt;

    Shdr names;
    if (!header(namesIndex, names) || names.sh_type != SHT_STRTAB) return std::nullopt;
    if (!Fits(file, names.sh_offset, names.sh_size)) return std::nullopt;

    // One byte longer than the name, so that the terminating zero is compared too: for the 11
    // characters of ".gw_version" 12 bytes are read, and ".gw_version2" does not match.
    std::string candidate(name.size() + 1, '\0');
    for (std::uint64_t i = 1; i < count; ++i) {
        Shdr sh;
        if (!header(i, sh)) return std::nullopt;
        // The name with its terminating zero must lie inside the string table.
        if (sh.sh_name >= names.sh_size || names.sh_size - sh.sh_name < candidate.size()) continue;
        if (!file.ReadAt(names.sh_offset + sh.sh_name, candidate.data(), candidate.size())) continue;
        if (std::string_view(candidate.data(), name.size()) != name || candidate.back() != '\0') continue;
        // A NOBITS section occupies no bytes in the file, so there would be nothing to read at its
        // offset.
        if (sh.sh_type == SHT_NOBITS || !Fits(file, sh.sh_offset, sh.sh_size)) return std::nullopt;
        return Range{sh.sh_offset, sh.sh_size};
    }
    return std::nullopt;
}

// Assembled byte by byte because the block is little-endian whatever the machine is, and the
// pointer need not be aligned.
std::uint32_t Read32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t Read16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// The block's place in the file: the section, cut to the size its header gives.
std::optional<Range> LocateBlock(const File& file) {
    if (!file.Usable()) return std::nullopt;
    unsigned char ident[EI_NIDENT];
    if (!file.ReadAt(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
    // Only this machine's byte order: the structures are read as they lie in memory.
    constexpr unsigned char native = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (ident[EI_DATA] != native) return std::nullopt;
    std::optional<Range> section;
    if (ident[EI_CLASS] == ELFCLASS64) section = FindSection<Elf64_Ehdr, Elf64_Shdr>(file, VersionSectionName);
    else if (ident[EI_CLASS] == ELFCLASS32) section = FindSection<Elf32_Ehdr, Elf32_Shdr>(file, VersionSectionName);
    if (!section || section->size < HeaderSize) return std::nullopt;

    std::uint8_t header[HeaderSize];
    if (!file.ReadAt(section->offset, header, HeaderSize) || std::memcmp(header, Magic, 4) != 0) return std::nullopt;
    const std::uint32_t total = Read32(header + 4);
    // The section may be larger than the block: with 4096 bytes of section and a total of 300, the
    // range returned covers 300.
    if (total < HeaderSize || total > section->size || total > MaxVersionBlockSize) return std::nullopt;
    return Range{section->offset, total};
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::uint32_t GetFileVersionInfoSize(const std::string& path) {
    const File file(path);
    const std::optional<Range> block = LocateBlock(file);
    return block ? std::uint32_t(block->size) : 0;
}

bool GetFileVersionInfo(const std::string& path, std::uint32_t size, void* data) {
    const File file(path);
    const std::optional<Range> block = LocateBlock(file);
    // The block was located afresh, so its size is compared with the caller's buffer again; a
    // larger buffer is fine and its tail stays untouched.
    if (!block || block->size > size || !data) return false;
    return file.ReadAt(block->offset, data, block->size);
}

bool VerQueryValue(const void* block, std::uint32_t size, const std::string& subBlock, const void** value,
                   std::uint32_t* length) {
    if (value) *value = nullptr;
    if (length) *length = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    if (!bytes || size < HeaderSize || std::memcmp(bytes, Magic, 4) != 0) return false;
    const std::uint32_t total = std::min(Read32(bytes + 4), size);
    std::uint32_t at = HeaderSize;
    while (total - at >= 4) {
        const std::uint32_t pathLength = Read16(bytes + at);
        const std::uint32_t valueLength = Read16(bytes + at + 2);
        at += 4;
        // Two 16-bit lengths add up to at most 131070, so the sum cannot wrap.
        if (total - at < pathLength + valueLength) return false;  // a cut entry ends the block
        const std::string_view path(reinterpret_cast<const char*>(bytes + at), pathLength);
        if (SameIgnoringAsciiCase(path, subBlock)) {
            // Points into the caller's buffer and is valid only as long as that is. With duplicate
            // paths the first entry wins.
            if (value) *value = bytes + at + pathLength;
            if (length) *length = valueLength;
            return true;
        }
        // A path of 3 bytes and a value of 5 at offset 8 put the next entry at 8 + 4 + 3 + 5 = 20.
        at += pathLength + valueLength;
    }
    return false;
}

std::vector<std::uint8_t> EncodeVersionBlock(const std::vector<VersionEntry>& entries) {
    std::vector<std::uint8_t> out(Magic, Magic + 4);
    out.resize(HeaderSize);
    auto put16 = [&](std::size_t v) {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    };
    for (const VersionEntry& e : entries) {
        put16(e.path.size());
        put16(e.value.size());
        out.insert(out.end(), e.path.begin(), e.path.end());
        out.insert(out.end(), e.value.begin(), e.value.end());
    }
    const std::uint32_t total = std::uint32_t(out.size());
    // The total is known only now, so it replaces the four zero bytes that resize left after the
    // magic: 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out[4 + i] = std::uint8_t(total >> (8 * i));
    return out;
}

}  // namespace os
