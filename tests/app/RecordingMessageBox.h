/*
 * Collects each ShowError call, in order, as copied caption and text in `shown`, so tests can
 * assert on what would have appeared.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/MessageBox.h"

// Records each box instead of showing it.
class RecordingMessageBox final : public MessageBox {
public:
    struct Shown {
        std::string caption;
        std::string text;
    };

    void ShowError(std::string_view caption, std::string_view text) override {
        shown.push_back({std::string(caption), std::string(text)});
    }

    std::vector<Shown> shown;
};
