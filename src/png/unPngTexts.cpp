/*
 * Defines the fixed message strings of the PNG reader and turns a zlib result code into a short
 * description. The messages are plain constant pointers to literals, so they need no set-up at run
 * time. Being const at namespace scope, they would be private to this source file without the
 * extern declarations in the included header. The zlib descriptions sit in a table built on the
 * first call, and callers get references into it, not copies.
 */
#include "png/unPngTexts.h"

#include <array>

namespace png_texts {

// The spelling mistakes are part of the texts users and logs have always seen.
const char* const EPNGInvalidFileHeaderText =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    "header. This file may be corruped, try obtaining it again.";
const char* const EPngUnexpectedEndText =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";
// The \r\n is part of the message and puts the parenthesised reason on a second line.
const char* const EPNGIHDRNotFirstText =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the "
    "first)";
const char* const EPNGUnknownCriticalChunkText =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
const char* const EPNGNoImageDataText = "This \"Portable Network Graphics\" image contains no data.";
const char* const EPngInvalidCRCText =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)";
const char* const EPngInvalidIHDRText =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) might "
    "be corrupted";
const char* const EPNGSizeExceedsText =
    "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    "maximum size, which is 65535 pixels length.";
const char* const EPNGUnknownCompressionText =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
    "decoded.";
const char* const EPNGUnknownInterlaceText =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";
const char* const EPNGInvalidPaletteText = "The \"Portable Network Graphics\" image contains an invalid palette.";
const char* const EPNGMissingMultipleIDATText =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
// Ends in an open label with a trailing space, so a description can be appended directly.
const char* const EPNGZLIBErrorText =
    "Could not decompress the image because it contains invalid compressed data.\r\n Description: ";
const char* const EPngErrorNoPaletteEntryText = "There is no such palette entry.";
const char* const EPngErrorIncompatibleChunkText = "The chunks must be compatible to be assigned.";
const char* const EPNGHeaderNotPresentText =
    "This operation is not valid because the current image contains no valid header.";
const char* const EPNGOutMemoryText =
    "Some operation could not be performed because the system is out of resources. Close some windows and try "
    "again.";
const char* const EPNGInvalidNewSizeText = "The new size provided for image resizing is invalid.";

}  // namespace png_texts

// Shifts the code by 6 to get a table index, after a range check. The returned reference stays
// valid after the call because both possible targets are static.
const std::string& ZlibErrorTexts(int zlibResult) {
    // Order matters: entry i must describe code i - 6, so the entries run from -6 up to 2 without
    // gaps.
    static const std::array<std::string, 9> texts = {
        "incompatible version (-6)", "buffer error (-5)", "insufficient memory (-4)",
        "data error (-3)",           "stream error (-2)", "file error (-1)",
        "(0)",                       "stream end (1)",    "need dictionary (2)"};
    // Static because a reference to it is returned; a local string would be destroyed on return.
    static const std::string none;
    // Must come before the lookup, as operator[] checks no bounds: -7 would give -1, which becomes
    // a huge index as size_t.
    if (zlibResult < -6 || zlibResult > 2) return none;
    // For example, -3 gives index 3, "data error (-3)", and 2 gives index 8, the last entry. Code
    // 0 yields "(0)", not an empty text.
    return texts[std::size_t(zlibResult + 6)];
}
