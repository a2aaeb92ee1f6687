#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

// The first `maximum` user-perceived characters (extended grapheme clusters)
// of a UTF-8 text. A cut never falls inside a cluster, so a base letter never
// loses its combining marks and a Hangul syllable built from jamo stays whole.
std::string clipGraphemes(std::string_view text, std::size_t maximum);

}  // namespace tw
