#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t OpenerReasonMaxBytes = 400;
// The shortest run of a query value that counts as a leak.
inline constexpr std::size_t OpenerLeakWindowBytes = 8;

// What a browser opener given url wrote (its output and error output), as one line fit for the log. The sign-in URL
// carries the OAuth state and the client id, so every word that holds a URL or a query becomes "<URL>".
// The text stays UTF-8: each ill-formed sequence becomes U+FFFD and control characters spaces. Openers
// give their reason last, so the last lines are kept, joined by "; ", within OpenerReasonMaxBytes. An
// opener may also repeat the URL percent-encoded, JSON-escaped, wrapped or with its query listed: when
// what would be kept, with its escapes decoded and its blanks and line breaks dropped, still holds
// OpenerLeakWindowBytes of the client id or the state (as given or decoded), the opener's words are left
// out altogether. The rest of the URL (the callback address) is public and does not count.
std::string SummarizeOpenerErrors(std::string_view errors, std::string_view url);
