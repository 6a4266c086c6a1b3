#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t OpenerReasonMaxBytes = 400;

// What a browser opener wrote to its error output, as one line fit for the log. The sign-in URL carries
// the OAuth state and the client id, so every word that holds a URL or a query becomes "<URL>". Control
// bytes become spaces and bytes beyond ASCII '?'. Openers give their reason last, so the last lines are
// kept, joined by "; ", within OpenerReasonMaxBytes.
std::string SummarizeOpenerErrors(std::string_view errors);
