#pragma once

#include <string_view>

// A blocking error box; tests use one that records what it was asked to show.
class MessageBox {
public:
    virtual ~MessageBox() = default;
    virtual void ShowError(std::string_view caption, std::string_view text) = 0;
};

inline constexpr std::string_view ApplicationCaption = "Vantora Ticker";

// The one box of a failed start-up: the text under the application's caption.
void ShowFatalError(MessageBox& box, std::string_view text);
