// UTF-8 validation and lossy decoding, and conversion to UTF-16.
#pragma once

#include <string_view>

#include "rt/text.h"

namespace orvix::utf {

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);

// Every ill-formed sequence becomes U+FFFD, one per maximal invalid subpart
// (the usual "substitution of maximal subparts" practice).
Text decode_lossy(std::string_view bytes);

// Appends the UTF-16 form of valid UTF-8 text; characters above U+FFFF become
// surrogate pairs. Ill-formed input is converted lossily.
void append_utf16(WText& out, std::string_view utf8);

// Appends the UTF-8 form of one Unicode scalar value.
void append_utf8(Text& out, char32_t c);

// The UTF-8 form of UTF-16 units; unpaired surrogates become U+FFFD.
Text from_utf16(std::span<const u16> units);

}  // namespace orvix::utf
