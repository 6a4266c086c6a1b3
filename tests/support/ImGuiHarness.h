#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/Fonts.h"
#include "ui/ImGuiCompat.h"
#include "ui/ViewWidgetsProbe.h"

// A Dear ImGui context with no window and no renderer: the font atlas is built, frames run
// NewFrame/Render on their own, and the input is what the test feeds in. The views report their
// items and texts through the view probe, so a test can click an item by label and read what
// was drawn.
class ImGuiHarness : public ViewProbe {
public:
    struct ItemRecord {
        std::string label;
        ImGuiID id = 0;
        ImVec2 min;
        ImVec2 max;
        bool disabled = false;
        ImVec2 Centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
    };
    struct TextRecord {
        std::string text;
        ImVec2 min;
        ImVec2 max;
        ImU32 colour = 0;
    };
    using DrawFunction = std::function<void()>;

    explicit ImGuiHarness(ImVec2 displaySize = ImVec2(1480, 900), float fontScale = 1.0f);
    ~ImGuiHarness() override;
    ImGuiHarness(const ImGuiHarness&) = delete;
    ImGuiHarness& operator=(const ImGuiHarness&) = delete;

    const ViewFonts& Fonts() const { return fonts_; }
    void SetDisplaySize(ImVec2 size);

    // One frame: NewFrame, draw, Render. Input set before it applies to it.
    void RunFrame(const DrawFunction& draw);
    void RunFrames(int count, const DrawFunction& draw);

    // Moves over the item, presses and releases the left button (three frames). False when the
    // item was not drawn in the frame before or was disabled.
    bool Click(std::string_view label, const DrawFunction& draw);
    // Clicks the field and types the text into it, one frame per character batch.
    bool Type(std::string_view label, std::string_view text, const DrawFunction& draw);
    // Presses and releases a key (two frames).
    void PressKey(imgui_compat::Key key, const DrawFunction& draw);
    // Wheel steps over an item (one frame with the mouse over it).
    bool Wheel(std::string_view label, float steps, const DrawFunction& draw);
    void MoveMouse(ImVec2 position);
    void SetMouseDown(bool down);

    // What the last frame drew.
    std::optional<ItemRecord> Item(std::string_view label) const;
    const std::vector<TextRecord>& Texts() const { return texts_; }
    bool HasText(std::string_view text) const;
    std::optional<TextRecord> FindText(std::string_view text) const;
    // Texts drawn inside a rectangle (by their top-left corner), in drawing order.
    std::vector<TextRecord> TextsWithin(ImVec2 min, ImVec2 max) const;
    // Draw-list callbacks the last frame's draw data holds, in order.
    std::vector<ImDrawCallback> Callbacks() const;

    void OnItem(std::string_view label, ImGuiID id, ImVec2 min, ImVec2 max, bool disabled) override;
    void OnText(std::string_view text, ImVec2 min, ImVec2 max, ImU32 colour) override;
    void OnHighlight(std::string_view symbol, int field) override;

    // Grid cells the last frame drew highlighted: symbol and field.
    const std::vector<std::pair<std::string, int>>& Highlights() const { return highlights_; }

private:
    ImGuiContext* context_ = nullptr;
    ViewFonts fonts_;
    std::vector<ItemRecord> items_;
    std::vector<TextRecord> texts_;
    std::vector<std::pair<std::string, int>> highlights_;
};
