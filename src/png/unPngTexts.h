#pragma once
// The PNG reader's message texts (English, built in). Every failure of the reader carries
// one of these texts unchanged.
#include <string>

namespace png_texts {

extern const char* const EPNGInvalidFileHeaderText;
extern const char* const EPngUnexpectedEndText;
extern const char* const EPNGIHDRNotFirstText;
extern const char* const EPNGUnknownCriticalChunkText;
extern const char* const EPNGNoImageDataText;
extern const char* const EPngInvalidCRCText;
extern const char* const EPngInvalidIHDRText;
extern const char* const EPNGSizeExceedsText;
extern const char* const EPNGUnknownCompressionText;
extern const char* const EPNGUnknownInterlaceText;
extern const char* const EPNGInvalidPaletteText;
extern const char* const EPNGMissingMultipleIDATText;
extern const char* const EPNGZLIBErrorText;
extern const char* const EPngErrorNoPaletteEntryText;
extern const char* const EPngErrorIncompatibleChunkText;
extern const char* const EPNGHeaderNotPresentText;
extern const char* const EPNGOutMemoryText;
extern const char* const EPNGInvalidNewSizeText;

}  // namespace png_texts

// zlib result codes -6 to 2 as text; anything outside that range gives an empty text.
const std::string& ZlibErrorTexts(int zlibResult);
