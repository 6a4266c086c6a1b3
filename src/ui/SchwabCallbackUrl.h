#pragma once

#include <string_view>

// The relay page Schwab sends the browser back to; it forwards the query to vantora://oauth/schwab.
// One fixed text, shown by the form and forced onto saved Schwab credentials.
inline constexpr std::string_view BuiltInSchwabCallbackUrl = "https://auth.vantoraticker.com/oauth/schwab/callback";
