#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ImGuiHarness.h"
#include "ui/CommandBarWatchlist.h"
#include "ui/MainWindowView.h"
#include "ui/ThemePalette.h"

// A view drawn on the headless harness, with the window following every placement it asks for,
// as the shell's window does.
class PanelTest : public ::testing::Test {
public:
    static ApplicationSettings Accepted(ApplicationSettings settings = {}) {
        settings.consentFlag1 = settings.consentFlag2 = true;
        settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
        settings.uiScalePercent = 100;
        return settings;
    }
    static void Watch(ApplicationSettings& settings, std::initializer_list<std::string> symbols) {
        for (const auto& symbol : symbols) {
            SetTickerInput(settings, symbol);
            ASSERT_EQ(AddTicker(settings), AddTickerResult::Added);
        }
    }

protected:
    void Start(ApplicationSettings settings, std::vector<vantora::speech::VoiceTableEntry> voices = {}) {
        view = std::make_unique<MainWindowView>(harness.Fonts(), IconAtlasViews{}, std::move(settings),
                                                std::move(voices), nullptr, nullptr);
        captured = view->Settings().currentBounds;
        harness.RunFrames(2, draw);
        frames.clear();
    }
    ApplicationSettings& Settings() { return view->Settings(); }

    // Requests of every frame since the last call, folded as the shell merges them.
    UiCommands Requests() {
        UiCommands merged;
        for (auto& frame : frames) {
            if (frame.providerSwitch) {
                merged.provider = frame.provider;
                merged.providerSwitch = true;
            }
            if (frame.applyGeometry) {
                merged.geometry = frame.geometry;
                merged.applyGeometry = true;
            }
            if (frame.alwaysOnTop) {
                merged.alwaysOnTop = frame.alwaysOnTop;
            }
            if (frame.logging) {
                merged.logging = frame.logging;
            }
            if (frame.symbols) {
                merged.symbols = frame.symbols;
            }
            if (frame.alpaca) {
                merged.alpaca = frame.alpaca;
            }
            if (frame.ibkr) {
                merged.ibkr = frame.ibkr;
            }
            if (frame.schwab) {
                merged.schwab = frame.schwab;
            }
            merged.settingsChanged = merged.settingsChanged || frame.settingsChanged;
        }
        frames.clear();
        return merged;
    }

    void OpenSettings() {
        ASSERT_TRUE(harness.Click("##settings", draw));
        harness.RunFrame(draw);
        ASSERT_TRUE(harness.HasText("Settings"));
    }
    // A popup is measured in its first frame and placed in the next.
    void OpenCombo(std::string_view combo) {
        ASSERT_TRUE(harness.Click(combo, draw)) << combo;
        harness.RunFrame(draw);
    }
    // Opens a combo box and picks an item by its text.
    void Choose(std::string_view combo, std::string_view item) {
        OpenCombo(combo);
        ASSERT_TRUE(harness.Click(item, draw)) << item;
        harness.RunFrame(draw);
    }
    bool Disabled(std::string_view label) {
        const auto item = harness.Item(label);
        EXPECT_TRUE(item) << label;
        return item && item->disabled;
    }
    ImU32 Colour(int paletteIndex) { return ImGui::GetColorU32(ThemePalette(Settings().theme)[paletteIndex]); }
    // The colour a text was last drawn in; 0 when it was not drawn.
    ImU32 TextColour(std::string_view text) {
        const auto record = harness.FindText(text);
        return record ? record->colour : 0;
    }

    ImGuiHarness harness{ImVec2(1480, 1100)};  // tall enough for all 17 spoken fields
    std::unique_ptr<MainWindowView> view;
    WindowBounds captured;
    std::vector<UiCommands> frames;
    ImGuiHarness::DrawFunction draw = [this] {
        frames.push_back(DrawFrame(*view, captured, 1000, 126));
        if (frames.back().applyGeometry) {
            captured = frames.back().geometry;
        }
    };
};
