/*
 * Tests for MergeUiCommands, which folds each frame's UiCommands into one pending set. The helpers
 * each build commands that carry a single provider action, and each test merges frames in order
 * and then checks what the pending set keeps. Alpaca, IBKR and Schwab actions replace one another,
 * and a provider switch clears them all. Later values replace earlier ones, while settingsChanged
 * and applyGeometry set earlier stay set.
 */
#include <gtest/gtest.h>

#include "shell/UiCommandsMerge.h"

namespace {

UiCommands WithAlpaca() {
    UiCommands commands;
    commands.alpaca = AlpacaAction{AlpacaAction::Test, nullptr};
    return commands;
}

UiCommands WithIbkr() {
    UiCommands commands;
    commands.ibkr = vantora::broker::IbkrConnectionSettings{};
    return commands;
}

UiCommands WithSchwab() {
    UiCommands commands;
    commands.schwab = SchwabAction{};
    return commands;
}

TEST(MergeUiCommandsTest, LastRequestedProviderActionWinsAcrossFrames) {
    UiCommands pending;
    MergeUiCommands(pending, WithAlpaca());
    MergeUiCommands(pending, WithIbkr());
    // Requesting IBKR clears the Alpaca action already pending, so at most one provider action
    // survives each merge.
    EXPECT_FALSE(pending.alpaca);
    EXPECT_TRUE(pending.ibkr);
    MergeUiCommands(pending, WithSchwab());
    EXPECT_FALSE(pending.ibkr);
    EXPECT_TRUE(pending.schwab);
    MergeUiCommands(pending, WithAlpaca());
    EXPECT_TRUE(pending.alpaca);
    EXPECT_FALSE(pending.schwab);
}

TEST(MergeUiCommandsTest, ProviderSwitchDropsPendingActionsAndIgnoresItsOwn) {
    UiCommands pending = WithAlpaca();
    UiCommands frame = WithIbkr();
    frame.providerSwitch = true;
    frame.provider = BrokerProvider::InteractiveBrokers;
    // The frame's own IBKR action is dropped as well, not only the pending Alpaca one.
    MergeUiCommands(pending, std::move(frame));
    EXPECT_TRUE(pending.providerSwitch);
    EXPECT_EQ(pending.provider, BrokerProvider::InteractiveBrokers);
    EXPECT_FALSE(pending.alpaca);
    EXPECT_FALSE(pending.ibkr);
}

TEST(MergeUiCommandsTest, LaterValuesOverwriteAndSettingsChangedAccumulates) {
    UiCommands pending;
    UiCommands first;
    first.settingsChanged = true;
    first.alwaysOnTop = true;
    first.symbols = std::vector<std::string>{"AAPL"};
    first.applyGeometry = true;
    first.geometry = WindowBounds{10, 20, 800, 600, false};
    MergeUiCommands(pending, std::move(first));

    UiCommands second;
    // Explicitly false, so the check below shows that a later false overwrites the earlier true.
    second.alwaysOnTop = false;
    second.symbols = std::vector<std::string>{"AAPL", "MSFT"};
    MergeUiCommands(pending, std::move(second));

    EXPECT_TRUE(pending.settingsChanged);
    EXPECT_EQ(pending.alwaysOnTop, false);
    ASSERT_TRUE(pending.symbols);
    EXPECT_EQ(pending.symbols->size(), 2u);
    // The second frame left geometry alone, so the first frame's placement at x 10 survives.
    EXPECT_TRUE(pending.applyGeometry);
    EXPECT_EQ(pending.geometry.x, 10);
    EXPECT_FALSE(pending.logging);
}

}  // namespace
