#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t OpenerReasonMaxBytes = 400;
// The shortest run of a query value that counts as a leak.
inline constexpr std::size_t OpenerLeakWindowBytes = 8;

// What a browser opener given url wrote to its error output, as one line fit for the log. The sign-in URL
// carries the OAuth state and the client id, so every word that holds a URL or a query becomes "<URL>".
// Control bytes become spaces and bytes beyond ASCII '?'. Openers give their reason last, so the last lines
// are kept, joined by "; ", within OpenerReasonMaxBytes. An opener may also repeat the URL percent-encoded,
// JSON-escaped, wrapped or with its query listed: when what would be kept, with its escapes decoded and its
// blanks and line breaks dropped, still holds OpenerLeakWindowBytes of one of the URL's query values (as
// given or decoded), the opener's words are left out altogether.
std::string SummarizeOpenerErrors(std::string_view errors, std::string_view url);
