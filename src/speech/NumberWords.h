#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantora::speech {

// Appends the English words of value ("one hundred five"), each word after one blank
// unless out is empty or already ends with a blank.
void AppendNumberWords(std::string& out, std::uint64_t value);

// Rewrites a phrase into plain ASCII model text with every digit run spelled out (a run beyond
// 64 bits digit by digit) and every lone capital letter read as its name. Returns empty text when
// the phrase holds a non-ASCII byte.
std::string NormalizeKokoroText(std::string_view text);

}  // namespace vantora::speech
