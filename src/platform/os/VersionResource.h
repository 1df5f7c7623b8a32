#pragma once
// The executable's own version resource. Linux executables have none, so ours carries a
// version block of its own in the ELF section ".gw_version" (written at build time, see
// cmake/VersionBlock.cmake) and these functions read it back from the executable's file,
// answering the same lookups as the Windows version-information functions:
//   "\VarFileInfo\Translation"                 → 4 bytes: language (low 16 bits), code page (high 16)
//   "\StringFileInfo\<lang><codepage>\<key>"   → the key's text, with its terminating zero
//
// Block layout (all numbers little-endian):
//   "GWVI"  u32 total size of the block, header included
//   then entries up to the total size: u16 path length, u16 value length, path bytes, value bytes
#include <cstdint>
#include <string>
#include <vector>

namespace os {

inline constexpr const char* VersionSectionName = ".gw_version";
inline constexpr std::uint32_t MaxVersionBlockSize = 64 * 1024;

// The size of the version block in the ELF file at `path`; 0 when the file cannot be
// read, is no ELF file of this machine's kind, or has no (valid) block.
std::uint32_t GetFileVersionInfoSize(const std::string& path);

// Copies the block into `data` (at least `size` bytes, as returned by
// GetFileVersionInfoSize). false when the block cannot be read or does not fit.
bool GetFileVersionInfo(const std::string& path, std::uint32_t size, void* data);

// Finds `subBlock` in a block obtained above (`size` bytes). On success `value` points
// into the block and `length` holds the value's length in bytes (strings: with their
// terminating zero); otherwise both are cleared and false is returned. Paths compare
// without regard to ASCII case, as the Windows lookup does.
bool VerQueryValue(const void* block, std::uint32_t size, const std::string& subBlock,
                   const void** value, std::uint32_t* length);

// One entry of a block being built.
struct VersionEntry {
    std::string path;
    std::vector<std::uint8_t> value;
};
// Encodes entries in the layout above (for tests and tools; the executable's own block
// is built at compile time).
std::vector<std::uint8_t> EncodeVersionBlock(const std::vector<VersionEntry>& entries);

}  // namespace os
