/*
 * Turns the workspace settings into one speech request per watchlist entry, then checks each
 * request's voice against the voice table. MakeSpeechRequest takes the enabled flag, connection
 * state, interval and voice from the global settings and everything else from the entry.
 * BuildSpeechRequests applies it to the watchlist in order. ApplyVoiceTable runs on the built list
 * and carries the last accepted voice id across calls through its reference argument.
 */
#include "speech/SpeechRequestBuilder.h"

namespace vantora::speech {

// The copy loop below reads the spoken-field table and writes the slot array with the same index,
// so both must have the same length.
static_assert(SpokenFieldCount == SpeechFieldSlotCount);

SpeechRequest MakeSpeechRequest(const ApplicationSettings& settings, const WatchlistEntry& entry) {
    const TickerConfiguration& configuration = entry.configuration;
    SpeechRequest request;
    request.enabled = AreDisclosuresAccepted(settings) && settings.audioOn;
    request.live = settings.connectionState == broker::ConnectionStateLive;
    request.halted = entry.halted;
    request.symbol = entry.symbol;
    request.interval = settings.interval;
    request.readMode = static_cast<std::int32_t>(configuration.readMode);
    request.decimals = static_cast<std::int32_t>(configuration.decimals);
    request.speakSymbol = configuration.speakSymbol;
    request.directionalPitch = configuration.directionalPitch;
    request.voiceId = settings.voiceId;
    for (std::size_t index = 0; index < SpeechFieldSlotCount; ++index) {
        const SpeechFieldSetting& setting = configuration.spokenFields[index];
        // The mask keeps only the low byte of the id; ids 0..16 pass through unchanged.
        request.fields[index] = SpeechFieldSlot{static_cast<std::uint8_t>(setting.fieldId & 0xFF), setting.speak,
                                                setting.shortLabel, setting.voiceOnly};
    }
    request.quote = entry.quote;
    return request;
}

std::vector<SpeechRequest> BuildSpeechRequests(const ApplicationSettings& settings) {
    std::vector<SpeechRequest> requests;
    requests.reserve(settings.watchlist.size());
    for (const WatchlistEntry& entry : settings.watchlist) {
        requests.push_back(MakeSpeechRequest(settings, entry));
    }
    return requests;
}

void ApplyVoiceTable(std::vector<SpeechRequest>& requests, const VoiceTable& table, std::string& lastAcceptedVoiceId) {
    for (SpeechRequest& request : requests) {
        // An empty id, the default system voice, is never looked up and so is always accepted. For
        // example, with ids "a" (known) then "x" (unknown), the second request is disabled and
        // gets voice "a".
        if (!request.voiceId.empty() && !table.Contains(request.voiceId)) {
            request.enabled = false;
            request.voiceId = lastAcceptedVoiceId;
        } else {
            lastAcceptedVoiceId = request.voiceId;
        }
    }
}

}  // namespace vantora::speech
