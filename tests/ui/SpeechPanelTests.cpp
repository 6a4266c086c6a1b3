/*
 * Drives the speech panel through the shared panel fixture and checks that each edit to the
 * spoken-field table, the read mode and the decimal precision is copied into the configuration of
 * every watchlist entry and raises the settings-changed request. A second test covers a saved
 * voice id that the offered voice list no longer contains: the combo lists it as an unavailable
 * saved voice beside the system default until another voice is picked, and picking the system
 * default stores an empty id.
 */
#include "PanelTestFixture.h"

namespace {

using SpeechPanelTest = PanelTest;

// Compares only these three per-entry fields with the globals; an empty watchlist would pass
// without checking anything, which is why the test watches three symbols first. Streaming the
// symbol names the entry that failed.
void ExpectEveryEntryHolds(const ApplicationSettings& settings) {
    for (const auto& entry : settings.watchlist) {
        EXPECT_EQ(entry.configuration.spokenFields, settings.spokenFields) << entry.symbol;
        EXPECT_EQ(entry.configuration.readMode, settings.readMode) << entry.symbol;
        EXPECT_EQ(entry.configuration.decimals, settings.decimals) << entry.symbol;
    }
}

TEST_F(SpeechPanelTest, EveryFieldTableEditReachesEveryEntry) {
    ApplicationSettings settings = Accepted();
    Watch(settings, {"AAPL", "MSFT", "TSLA"});
    Start(std::move(settings));
    // Copied by value so the reorder check below can compare against the order before any click;
    // the labels build the per-row item names, such as "##move up " followed by the first row's
    // label.
    const SpokenFieldTable before = Settings().spokenFields;
    const std::string first = before[0].label;
    const std::string second = before[1].label;
    const std::string last = before[SpokenFieldCount - 1].label;

    // A frame is drawn before asking about disabled state so the items exist; the first row cannot
    // move up and the last row cannot move down.
    harness.RunFrame(draw);
    EXPECT_TRUE(Disabled("##move up " + first));
    EXPECT_TRUE(Disabled("##move down " + last));

    struct Edit {
        std::string item;
        // A pointer to member lets one loop click different checkboxes, and each edit is checked
        // after its own click rather than only at the end.
        bool SpeechFieldSetting::*flag;
    };
    const Edit edits[] = {{"##speak " + second, &SpeechFieldSetting::speak},
                          {"##short " + second, &SpeechFieldSetting::shortLabel},
                          {"##voice only " + last, &SpeechFieldSetting::voiceOnly}};
    for (const auto& edit : edits) {
        ASSERT_TRUE(harness.Click(edit.item, draw)) << edit.item;
        EXPECT_TRUE(Requests().settingsChanged) << edit.item;
        ExpectEveryEntryHolds(Settings());
    }
    EXPECT_TRUE(Settings().spokenFields[1].speak);
    EXPECT_TRUE(Settings().spokenFields[1].shortLabel);
    EXPECT_TRUE(Settings().spokenFields[SpokenFieldCount - 1].voiceOnly);

    // Moving the first row down swaps rows 0 and 1, so both field ids are checked against the copy
    // taken before the edits.
    ASSERT_TRUE(harness.Click("##move down " + first, draw));
    EXPECT_EQ(Settings().spokenFields[0].fieldId, before[1].fieldId);
    EXPECT_EQ(Settings().spokenFields[1].fieldId, before[0].fieldId);
    EXPECT_TRUE(Requests().settingsChanged);
    ExpectEveryEntryHolds(Settings());

    // Choose picks combo entries by the text shown, so renaming "Raw data" or "1 Decimal" in the
    // panel breaks this step.
    Choose("##speech mode", "Raw data");
    Choose("##decimal precision", "1 Decimal");
    EXPECT_EQ(Settings().readMode, ReadMode::RawData);
    EXPECT_EQ(Settings().decimals, DecimalPrecision::OneDecimal);
    ExpectEveryEntryHolds(Settings());
    EXPECT_TRUE(Requests().settingsChanged);
}

TEST_F(SpeechPanelTest, AMissingSavedVoiceIsShownUntilAnotherIsChosen) {
    ApplicationSettings settings = Accepted();
    // The saved id is absent from the single voice passed to Start, which is what makes the combo
    // show the unavailable entry.
    settings.voiceId = "espeak-ng:gone";
    Start(std::move(settings), {{"espeak-ng:en-us", "English (America)"}});
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.HasText("Voice"));
    OpenCombo("##voice");
    EXPECT_TRUE(harness.Item("Unavailable saved voice"));
    EXPECT_TRUE(harness.Item("System default"));
    ASSERT_TRUE(harness.Click("English (America)", draw));
    EXPECT_EQ(Settings().voiceId, "espeak-ng:en-us");
    EXPECT_TRUE(Requests().settingsChanged);
    // The system default is stored as an empty voice id, not as a named voice.
    Choose("##voice", "System default");
    EXPECT_EQ(Settings().voiceId, "");
}

}  // namespace
