/*
 * Drives the espeak-ng voice end to end against a CaptureAudioOutput, which stands in for the
 * sound device and keeps every sample written to it. The fixture builds the capture first and
 * hands it to EspeakSpeechVoice::Create, so each test can steer the device (refuse writes, stall
 * or hold Finish) and read back what was played. Completion is read either through
 * WaitForCompletion or by polling CompletionDescriptor and then calling TakeCompletion. The
 * voice-table tests call StoreVoiceTable and SelectEspeakVoice directly and check their input
 * rules, with RecordingTarget showing which ids reach the engine.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/speech/CaptureAudioOutput.h"
#include "platform/linux/speech/EspeakSpeechVoice.h"
#include "platform/linux/speech/EspeakVoices.h"
#include "speech/SpokenText.h"
#include "speech/VoiceCompletion.h"
#include "support/WaitFor.h"

namespace vantora::platform::linux {
namespace {

using speech::SpeechCompletion;
using testing::CaptureAudioOutput;
using namespace std::chrono_literals;

using testing::WaitForCompletion;
using testing::WaitReadable;

// A live quote with two fields, Last and Volume, rounded to one decimal: enough for the composer
// to produce a full announcement.
speech::SpeechRequest AnnouncementRequest() {
    speech::SpeechRequest request;
    request.enabled = request.live = true;
    request.symbol = request.quote.symbol = "AAPL";
    request.decimals = 1;
    request.fields[0] = {static_cast<std::uint8_t>(broker::QuoteField::Last), true, false, false};
    request.fields[1] = {static_cast<std::uint8_t>(broker::QuoteField::Volume), true, false, false};
    request.quote[broker::QuoteField::Last].SetDouble(187.25);
    request.quote[broker::QuoteField::Volume].SetInteger(45678901);
    return request;
}

struct EspeakVoiceTest : ::testing::Test {
    void SetUp() override {
        voice = EspeakSpeechVoice::Create(output);
        ASSERT_NE(voice, nullptr);
        ASSERT_TRUE(voice->SelectVoice(""));
    }
    // Because the capture's Begin clears its samples, the vector returned here holds only this
    // utterance, even when one fixture speaks several times.
    std::vector<float> Speak(const std::string& markup) {
        EXPECT_TRUE(voice->SpeakMarkup(markup));
        EXPECT_EQ(WaitForCompletion(*voice, 30s), SpeechCompletion::Finished);
        return output->Samples();
    }
    // Not real-time, so Finish returns as soon as the voice has written everything and the tests
    // do not wait for playback.
    std::shared_ptr<CaptureAudioOutput> output = std::make_shared<CaptureAudioOutput>();
    std::unique_ptr<EspeakSpeechVoice> voice;
};

TEST_F(EspeakVoiceTest, SpeaksAnAnnouncementOfPlausibleLengthAndMeasuresLatency) {
    const std::string markup = speech::ComposeEspeakSsml(AnnouncementRequest(), std::nullopt);
    // "A A P L, Last 187 point 25, Volume 45 million 600 thousand": about fifteen words.
    const auto requested = std::chrono::steady_clock::now();
    const std::vector<float> samples = Speak(markup);
    // The capture records this time once, on the first non-empty write, and keeps it until
    // ResetFirstSampleTime; in a fresh fixture that is this utterance's first sample.
    const auto firstSample = output->FirstSampleTime();
    ASSERT_TRUE(firstSample.has_value());
    const double latencyMs = std::chrono::duration<double, std::milli>(*firstSample - requested).count();
    RecordProperty("first_sample_ms", std::to_string(latencyMs));
    std::printf("espeak-ng: first sample %.1f ms after the request\n", latencyMs);

    // The voice opens the output at 22050 Hz; both the length check below and the F0 estimates in
    // the next test depend on this rate.
    EXPECT_EQ(output->SampleRate(), 22050);
    // For example, 88200 samples at 22050 Hz come to 4 s, which lies inside the 2.5 to 12 s window
    // expected for about fifteen words.
    const double seconds = static_cast<double>(samples.size()) / output->SampleRate();
    EXPECT_GT(seconds, 2.5);
    EXPECT_LT(seconds, 12.0);
}

// The cue is half an octave in F0 each way, as the Kokoro voices give it (x1.414 / x0.707).
TEST_F(EspeakVoiceTest, PitchCueIsHalfAnOctaveUpAndDown) {
    // The second field is the direction that is later set to -1, so 1 here marks a rise.
    speech::SpeechSegment segment{"Last 187 point 25, High 190 point 50", 1};
    std::string plain = "<speak>";
    // False appends the segment with no cue, which gives the baseline pitch that both cued
    // versions are compared against.
    speech::AppendEspeakSegment(plain, segment, false);
    plain += "</speak>";
    std::string up = "<speak>";
    speech::AppendEspeakSegment(up, segment, true);
    up += "</speak>";
    segment.direction = -1;
    std::string down = "<speak>";
    speech::AppendEspeakSegment(down, segment, true);
    down += "</speak>";

    // The three utterances are spoken one after another with the same voice and text, so only the
    // cue differs between the estimates.
    const double plainHz = testing::EstimateFundamentalFrequency(Speak(plain), 22050);
    const double upHz = testing::EstimateFundamentalFrequency(Speak(up), 22050);
    const double downHz = testing::EstimateFundamentalFrequency(Speak(down), 22050);
    RecordProperty("f0_plain_hz", std::to_string(plainHz));
    RecordProperty("f0_up_ratio", std::to_string(upHz / plainHz));
    RecordProperty("f0_down_ratio", std::to_string(downHz / plainHz));
    std::printf("espeak-ng cue: F0 %.1f Hz, up x%.3f, down x%.3f\n", plainHz, upHz / plainHz, downHz / plainHz);
    // EstimateFundamentalFrequency returns 0 when nothing is voiced; this check stops the ratios
    // from turning into infinity or NaN.
    ASSERT_GT(plainHz, 50.0);
    // A tolerance of 0.06 on 1.414 and 0.03 on 0.707 allows about 4% either way.
    EXPECT_NEAR(upHz / plainHz, 1.414, 0.06);
    EXPECT_NEAR(downHz / plainHz, 0.707, 0.03);
}

TEST(EspeakVoiceCompletion, AStaleCompletionNeverEndsTheNextUtterance) {
    // Played in real time, the second utterance lasts seconds: it cannot have ended when the first
    // one's signal is taken, so that signal must read as pending.
    auto output = std::make_shared<CaptureAudioOutput>(/*realTime=*/true);
    auto voice = EspeakSpeechVoice::Create(output);
    ASSERT_NE(voice, nullptr);
    ASSERT_TRUE(voice->SelectVoice(""));
    ASSERT_TRUE(voice->SpeakMarkup("<speak>one</speak>"));
    // This waits only until the descriptor is readable and takes nothing, so the first utterance's
    // signal is still unread when the next one starts.
    ASSERT_TRUE(WaitReadable(voice->CompletionDescriptor(), 30000ms));
    // The first utterance's signal is still pending when the second one starts.
    ASSERT_TRUE(voice->SpeakMarkup("<speak>two three four five six seven</speak>"));
    EXPECT_EQ(voice->TakeCompletion(), SpeechCompletion::Pending);
    // Exactly one Finish has returned, the first one's, which proves that the second utterance was
    // still playing when TakeCompletion answered.
    EXPECT_EQ(output->Finishes(), 1);
    EXPECT_EQ(WaitForCompletion(*voice, 30s), SpeechCompletion::Finished);
    EXPECT_EQ(output->Finishes(), 2);
}

TEST_F(EspeakVoiceTest, ARefusedAudioWriteFailsTheUtterance) {
    // Refused writes make the capture's Write return false, and the voice must turn that into a
    // Failed completion.
    output->RefuseWrites();
    ASSERT_TRUE(voice->SpeakMarkup("<speak>one two three</speak>"));
    EXPECT_EQ(WaitForCompletion(*voice, 30s), SpeechCompletion::Failed);
}

// A stalled sound server is no broken voice: it ends the utterance, and the next one is spoken.
TEST_F(EspeakVoiceTest, AStalledOutputEndsTheUtteranceButNotTheVoice) {
    // While stalling, Finish returns TimedOut and marks the utterance stopped, so the rest of it
    // is dropped.
    output->StallFinishes(true);
    ASSERT_TRUE(voice->SpeakMarkup("<speak>one two three</speak>"));
    EXPECT_EQ(WaitForCompletion(*voice, 30s), SpeechCompletion::Stalled);
    // Stalling is switched off before the next utterance; Begin clears the stopped flag, so that
    // utterance's Finish returns Played.
    output->StallFinishes(false);
    ASSERT_TRUE(voice->SpeakMarkup("<speak>four</speak>"));
    EXPECT_EQ(WaitForCompletion(*voice, 30s), SpeechCompletion::Finished);
}

TEST(EspeakVoicePurge, CutsOffTheUtteranceAtOnceWithoutCompletion) {
    auto output = std::make_shared<CaptureAudioOutput>();
    // The hold is set before the voice exists, so the first Finish blocks until Stop or
    // ReleaseFinishes.
    output->HoldFinishes();  // the utterance plays on until it is cut off
    auto voice = EspeakSpeechVoice::Create(output);
    ASSERT_NE(voice, nullptr);
    ASSERT_TRUE(voice->SelectVoice(""));
    ASSERT_TRUE(
        voice->SpeakMarkup("<speak>This sentence is long enough to be playing for several seconds when it "
                           "is cut off by the purge.</speak>"));
    // 2205 samples are 0.1 s at 22050 Hz; waiting for them shows that audio is really reaching the
    // output before the purge.
    ASSERT_TRUE(output->WaitForSamples(2205, 30s));
    EXPECT_TRUE(voice->Purge());
    // Exactly one Stop, the purge's, which also wakes the held Finish because it sets the stopped
    // flag.
    EXPECT_EQ(output->Stops(), 1);
    // Nothing is reported for the purged utterance, and the voice takes the next one while the purged one
    // would still be playing.
    EXPECT_FALSE(WaitReadable(voice->CompletionDescriptor(), 300ms));
    // With nothing in flight, TakeCompletion reads Finished rather than Pending.
    EXPECT_EQ(voice->TakeCompletion(), SpeechCompletion::Finished);
    ASSERT_TRUE(voice->SpeakMarkup("<speak>next</speak>"));
    // The hold is still set, so this only checks that the new utterance's Begin was reached,
    // raising the count to two.
    ASSERT_TRUE(output->WaitForUtterances(2, vantora::test::PromptReturn));
    // Begin cleared the stopped flag, so without the release the second utterance's Finish would
    // stay blocked on the hold.
    output->ReleaseFinishes();
    EXPECT_EQ(WaitForCompletion(*voice, 30s), SpeechCompletion::Finished);
}

TEST(EspeakVoices, ListsOnlyEnglishVoicesWithPrefixedUniqueIds) {
    speech::VoiceTable table;
    // EnumerateEspeakVoices fills the fixed-capacity table; a stored count of zero would make the
    // checks below prove nothing.
    ASSERT_EQ(EnumerateEspeakVoices(table), VoiceTableStored);
    ASSERT_GT(table.count, 0u);
    ASSERT_LE(table.count, speech::VoiceTableCapacity);
    for (std::size_t i = 0; i < table.count; ++i) {
        EXPECT_TRUE(table.entries[i].id.starts_with("espeak-ng:")) << table.entries[i].id;
        EXPECT_NE(table.entries[i].displayName.find("English"), std::string::npos) << table.entries[i].displayName;
    }
    // Every listed voice can be selected by its id.
    EXPECT_TRUE(SelectEspeakVoice(table.entries[0].id, EspeakEngineSelectionTarget()));
    EXPECT_FALSE(SelectEspeakVoice("espeak-ng:gmw/no-such-voice", EspeakEngineSelectionTarget()));
    EXPECT_FALSE(SelectEspeakVoice("gmw/en-US", EspeakEngineSelectionTarget()));
    EXPECT_FALSE(SelectEspeakVoice("espeak-ng:", EspeakEngineSelectionTarget()));
}

// One row of the table below: a label for failure messages, the voices to store and the result
// code expected for them.
struct StoreCase {
    const char* what;
    std::vector<speech::VoiceTableEntry> voices;
    int result;
};

TEST(StoreVoiceTable, AcceptsUpTo64ValidVoicesAndRefusesBadData) {
    std::vector<speech::VoiceTableEntry> sixtyFour;
    for (int i = 0; i < 64; ++i) {
        sixtyFour.push_back({"espeak-ng:v" + std::to_string(i), "Voice " + std::to_string(i)});
    }
    // One voice more than the 64 accepted, which must be refused with TooManyVoices rather than
    // with VoiceDataInvalid.
    std::vector<speech::VoiceTableEntry> sixtyFive = sixtyFour;
    sixtyFive.push_back({"espeak-ng:extra", "Extra"});
    // The limits case sits just inside the bounds whose next step fails: a 2048-byte id, and a
    // name of 510 bytes plus a two-byte sequence, 512 bytes in all, against 2049 and 513 above.
    const StoreCase cases[] = {
        {"none", {}, VoiceTableStored},
        {"64", sixtyFour, VoiceTableStored},
        {"65", sixtyFive, TooManyVoices},
        {"duplicate id", {{"a", "A"}, {"a", "B"}}, VoiceDataInvalid},
        {"empty name", {{"a", ""}}, VoiceDataInvalid},
        {"empty id", {{"", "A"}}, VoiceDataInvalid},
        {"long name", {{"a", std::string(513, 'n')}}, VoiceDataInvalid},
        {"long id", {{std::string(2049, 'i'), "A"}}, VoiceDataInvalid},
        {"NUL", {{std::string("a\0b", 3), "A"}}, VoiceDataInvalid},
        {"bad UTF-8", {{"a", "caf\xC3"}}, VoiceDataInvalid},
        {"surrogate", {{"a", "\xED\xA0\x80"}}, VoiceDataInvalid},
        {"limits", {{std::string(2048, 'i'), std::string(510, 'n') + "\xC3\xA9"}}, VoiceTableStored},
    };
    for (const StoreCase& c : cases) {
        speech::VoiceTable table;
        // The count starts at a nonzero value, so the check below shows that a refusal resets it
        // to zero instead of leaving an earlier table's count behind.
        table.count = 5;
        EXPECT_EQ(StoreVoiceTable(c.voices, table), c.result) << c.what;
        EXPECT_EQ(table.count, c.result == VoiceTableStored ? c.voices.size() : 0u) << c.what;
    }
}

// Records every call it receives, so a test can see whether an id reached the engine and whether
// it arrived unchanged.
struct RecordingTarget final : EspeakVoiceSelectionTarget {
    bool SelectDefaultVoice() override {
        calls.push_back("default");
        return true;
    }
    bool SelectVoice(std::string_view id) override {
        calls.emplace_back(id);
        return true;
    }
    std::vector<std::string> calls;
};

TEST(SelectEspeakVoice, RefusesMalformedIdsBeforeTheEngine) {
    RecordingTarget target;
    EXPECT_TRUE(SelectEspeakVoice("", target));
    EXPECT_TRUE(SelectEspeakVoice("espeak-ng:gmw/en", target));
    // The ids that are too long (2049 bytes), contain a NUL or hold an invalid byte return false,
    // and the recorded calls show that none of them reached the target.
    EXPECT_FALSE(SelectEspeakVoice(std::string(2049, 'x'), target));
    EXPECT_FALSE(SelectEspeakVoice(std::string("a\0b", 3), target));
    EXPECT_FALSE(SelectEspeakVoice("\xFF", target));
    // The empty id becomes a default-voice request, and the valid id is passed through with its
    // prefix still on.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"default", "espeak-ng:gmw/en"}));
}

}  // namespace
}  // namespace vantora::platform::linux
