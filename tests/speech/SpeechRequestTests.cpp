/*
 * Checks the speech request model: which requests are speakable, which differences between two
 * requests count as a change, how requests are built from the workspace settings, and how the
 * voice table finds Kokoro voices and guards a request's voice. Most cases start from
 * SpeakableRequest and apply one change, so that change alone decides the expected result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/WorkspaceRecords.h"
#include "speech/SpeechRequest.h"
#include "speech/SpeechRequestBuilder.h"
#include "speech/SpeechTestRequests.h"
#include "speech/VoiceTable.h"

namespace vantora::speech {
namespace {

using broker::QuoteField;
using testing::SpeakableRequest;

// One named change applied to a speakable request, with the result it should give.
struct RequestCase {
    const char* name;
    std::function<void(SpeechRequest&)> change;
    bool expected;
};

TEST(SpeechRequestTest, DefaultRequest) {
    // A default request is not speakable: it is neither enabled nor live, even though speaking the
    // symbol and directional pitch default on.
    const SpeechRequest request;
    EXPECT_FALSE(request.enabled || request.live || request.halted);
    EXPECT_TRUE(request.speakSymbol && request.directionalPitch);
    EXPECT_EQ(request.interval, 1);
    EXPECT_EQ(request.fields[16], SpeechFieldSlot{});
    EXPECT_FALSE(request.IsSpeakable());
}

TEST(SpeechRequestTest, Speakability) {
    // The interval must lie between 1 and 900 inclusive, and 0, negative and 901 are refused. The
    // request's symbol must match the quote's, and a spoken field needs a value, with net change
    // needing the previous close as well.
    const std::vector<RequestCase> cases{
        {"as built", [](SpeechRequest&) {}, true},
        {"disabled", [](SpeechRequest& r) { r.enabled = false; }, false},
        {"not live", [](SpeechRequest& r) { r.live = false; }, false},
        {"halted", [](SpeechRequest& r) { r.halted = true; }, false},
        {"interval 0", [](SpeechRequest& r) { r.interval = 0; }, false},
        {"interval -1", [](SpeechRequest& r) { r.interval = -1; }, false},
        {"interval 1", [](SpeechRequest& r) { r.interval = 1; }, true},
        {"interval 900", [](SpeechRequest& r) { r.interval = 900; }, true},
        {"interval 901", [](SpeechRequest& r) { r.interval = 901; }, false},
        {"empty symbol",
         [](SpeechRequest& r) {
             // Both symbols are cleared so that an empty symbol is tested, not a mismatch.
             r.symbol.clear();
             r.quote.symbol.clear();
         },
         false},
        {"quote of another symbol", [](SpeechRequest& r) { r.quote.symbol = "MSFT"; }, false},
        {"spoken field absent", [](SpeechRequest& r) { r.quote[QuoteField::Last].Clear(); }, false},
        {"valued field not spoken", [](SpeechRequest& r) { r.fields[0].speak = false; }, false},
        {"net change without previous close",
         [](SpeechRequest& r) {
             // Slot 0 now speaks field 16, the net change of the case name, so the previous close
             // must be present.
             r.fields[0] = {16, true, false, false};
         },
         false},
        {"net change with previous close",
         [](SpeechRequest& r) {
             r.fields[0] = {16, true, false, false};
             r.quote[QuoteField::PreviousClose].SetDouble(99.0);
         },
         true},
        {"size field",
         [](SpeechRequest& r) {
             // Only the size field is spoken, so speakability rests on its integer value alone.
             r.fields[1] = {3, true, false, false};
             r.fields[0].speak = false;
             r.quote[QuoteField::BidSize].SetInteger(300);
         },
         true},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh request per case keeps one case's change from leaking into the next.
        SpeechRequest request = SpeakableRequest("AAPL");
        c.change(request);
        EXPECT_EQ(request.IsSpeakable(), c.expected);
    }
}

TEST(SpeechRequestTest, DiffersFromCountsSettingsVoiceAndSpeakabilityButNotValues) {
    // Quote values never count, so a price update alone is no change; the voice, speakability and
    // every speech setting or slot do count.
    const std::vector<RequestCase> cases{
        {"same", [](SpeechRequest&) {}, false},
        {"new quote values", [](SpeechRequest& r) { r.quote[QuoteField::Last].SetDouble(1.0); }, false},
        {"new field value that changes nothing", [](SpeechRequest& r) { r.quote[QuoteField::Bid].SetDouble(1.0); },
         false},
        {"voice", [](SpeechRequest& r) { r.voiceId = "kokoro:af_heart"; }, true},
        {"becomes unspeakable", [](SpeechRequest& r) { r.halted = true; }, true},
        {"read mode", [](SpeechRequest& r) { r.readMode = 2; }, true},
        {"decimals", [](SpeechRequest& r) { r.decimals = 1; }, true},
        {"interval", [](SpeechRequest& r) { r.interval = 6; }, true},
        {"speak symbol", [](SpeechRequest& r) { r.speakSymbol = false; }, true},
        {"directional pitch", [](SpeechRequest& r) { r.directionalPitch = false; }, true},
        {"slot short flag", [](SpeechRequest& r) { r.fields[5].shortForm = true; }, true},
        {"slot order", [](SpeechRequest& r) { r.fields[5].fieldId = 9; }, true},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SpeechRequest previous = SpeakableRequest("AAPL");
        SpeechRequest current = previous;
        c.change(current);
        EXPECT_EQ(SpeechRequest::DiffersFrom(previous, current), c.expected);
    }

    // Between two unspeakable requests only the voice counts.
    SpeechRequest previous = SpeakableRequest("AAPL");
    // previous is not live, so both requests are unspeakable, and a read mode change between them
    // does not count.
    previous.live = false;
    SpeechRequest current = previous;
    current.readMode = 2;
    EXPECT_FALSE(SpeechRequest::DiffersFrom(previous, current));
    // Clearing the spoken value keeps current unspeakable even though it becomes live again.
    current.quote[QuoteField::Last].Clear();
    current.live = true;
    EXPECT_FALSE(SpeechRequest::DiffersFrom(previous, current));
    // Only a voice change counts between two unspeakable requests.
    current.voiceId = "espeak-ng:de";
    EXPECT_TRUE(SpeechRequest::DiffersFrom(previous, current));
}

TEST(SpeechRequestBuilderTest, TakesGlobalIntervalAndVoiceAndTheEntrysOwnSettings) {
    // The settings meet every condition for speaking: both consent flags, the current disclosure
    // version and a live connection.
    ApplicationSettings settings;
    settings.consentFlag1 = true;
    settings.consentFlag2 = true;
    settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
    settings.connectionState = broker::ConnectionStateLive;
    // The global interval 30 wins over the entry's 7 and the global voice is used, while read
    // mode, decimals, speaking the symbol and the spoken fields come from each entry.
    settings.interval = 30;
    settings.voiceId = "espeak-ng:en-us";
    settings.readMode = ReadMode::FullWords;
    for (const char* symbol : {"AAPL", "MSFT"}) {
        WatchlistEntry entry;
        entry.symbol = symbol;
        entry.quote.symbol = symbol;
        entry.configuration.interval = 7;
        entry.configuration.readMode = ReadMode::RawData;
        entry.configuration.decimals = DecimalPrecision::OneDecimal;
        entry.configuration.speakSymbol = false;
        entry.configuration.spokenFields[2].speak = true;
        entry.configuration.spokenFields[2].shortLabel = true;
        entry.configuration.spokenFields[2].voiceOnly = true;
        settings.watchlist.push_back(entry);
    }
    // halted is per entry, so only MSFT's request is halted.
    settings.watchlist[1].halted = true;

    const std::vector<SpeechRequest> requests = BuildSpeechRequests(settings);
    ASSERT_EQ(requests.size(), 2u);
    const SpeechRequest& first = requests[0];
    EXPECT_TRUE(first.enabled);
    EXPECT_TRUE(first.live);
    EXPECT_FALSE(first.halted);
    EXPECT_TRUE(requests[1].halted);
    EXPECT_EQ(requests[1].symbol, "MSFT");
    EXPECT_EQ(first.interval, 30);
    EXPECT_EQ(first.voiceId, "espeak-ng:en-us");
    EXPECT_EQ(first.readMode, 2);
    EXPECT_EQ(first.decimals, 2);
    EXPECT_FALSE(first.speakSymbol);
    EXPECT_TRUE(first.directionalPitch);
    // The slot takes its field id from its index and copies the entry's speak, short label and
    // voice-only flags.
    EXPECT_EQ(first.fields[2], (SpeechFieldSlot{2, true, true, true}));
    EXPECT_EQ(first.fields[16], (SpeechFieldSlot{16, false, false, false}));
    EXPECT_EQ(first.quote.symbol, "AAPL");

    settings.watchlist.clear();
    // An empty watchlist gives no requests at all.
    EXPECT_TRUE(BuildSpeechRequests(settings).empty());
}

TEST(VoiceTableTest, KokoroVoicesAreFoundByExactIdAndAppendedWhileThereIsRoom) {
    // Lookup is by exact id: empty, differently cased or NUL-extended ids are not found.
    EXPECT_EQ(FindKokoroVoice("kokoro:af_heart"), 3);
    EXPECT_EQ(FindKokoroVoice("kokoro:am_michael"), 16);
    EXPECT_FALSE(FindKokoroVoice("").has_value());
    EXPECT_FALSE(FindKokoroVoice("kokoro:AF_HEART").has_value());
    // The explicit length of 16 keeps the trailing NUL inside the string, so the id is one
    // character longer than the voice's.
    EXPECT_FALSE(FindKokoroVoice(std::string("kokoro:af_heart\0", 16)).has_value());

    VoiceTable table;
    // With one free entry only the first Kokoro voice fits; appending stops at capacity, so
    // am_michael is left out.
    table.count = VoiceTableCapacity - 1;
    AppendKokoroVoices(table);
    EXPECT_EQ(table.count, VoiceTableCapacity);
    EXPECT_EQ(table.entries[VoiceTableCapacity - 1], (VoiceTableEntry{"kokoro:af_heart", "Kokoro Heart"}));
    EXPECT_FALSE(table.Contains("kokoro:am_michael"));
}

TEST(VoiceTableTest, UnknownVoiceDisablesItsRequestAndKeepsTheLastAcceptedVoice) {
    VoiceTable table;
    table.entries[0] = {"espeak-ng:en-us", "English (America)"};
    table.count = 1;
    std::string lastAccepted;

    std::vector<SpeechRequest> requests{SpeakableRequest("AAPL"), SpeakableRequest("MSFT")};
    for (SpeechRequest& request : requests) {
        request.voiceId = "espeak-ng:uninstalled";
    }
    // Neither voice is in the table and none has been accepted yet, so both requests are disabled
    // and given the empty last accepted voice.
    ApplyVoiceTable(requests, table, lastAccepted);
    for (const SpeechRequest& request : requests) {
        EXPECT_FALSE(request.enabled);
        EXPECT_EQ(request.voiceId, "");
    }

    std::vector<SpeechRequest> known{SpeakableRequest("AAPL")};
    known[0].voiceId = "espeak-ng:en-us";
    // A voice found in the table keeps the request enabled and becomes the last accepted voice.
    ApplyVoiceTable(known, table, lastAccepted);
    EXPECT_TRUE(known[0].enabled);
    EXPECT_EQ(lastAccepted, "espeak-ng:en-us");

    std::vector<SpeechRequest> unknownAgain{SpeakableRequest("AAPL")};
    unknownAgain[0].voiceId = "kokoro:af_heart";  // not offered: its files are missing
    // An unknown voice now falls back to the last accepted one, while the request is still
    // disabled.
    ApplyVoiceTable(unknownAgain, table, lastAccepted);
    EXPECT_FALSE(unknownAgain[0].enabled);
    EXPECT_EQ(unknownAgain[0].voiceId, "espeak-ng:en-us");
}

}  // namespace
}  // namespace vantora::speech
