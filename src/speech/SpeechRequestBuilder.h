#pragma once

#include <string>
#include <vector>

#include "app/WorkspaceRecords.h"
#include "speech/SpeechRequest.h"
#include "speech/VoiceTable.h"

namespace vantora::speech {

// One request from the workspace's global settings and one watchlist entry. Speech uses the
// global interval and voice, and the entry's own read settings and spoken fields.
SpeechRequest MakeSpeechRequest(const ApplicationSettings& settings, const WatchlistEntry& entry);

// One request per watchlist entry, in watchlist order.
std::vector<SpeechRequest> BuildSpeechRequests(const ApplicationSettings& settings);

// Checks each request's voice against the table before the list goes to the speech service. A
// voice id that is not in the table disables its request and is replaced by the last accepted id,
// so an unknown saved voice never makes the worker switch voices; an empty or known id becomes the
// last accepted one. The caller keeps lastAcceptedVoiceId from pass to pass (empty at start).
void ApplyVoiceTable(std::vector<SpeechRequest>& requests, const VoiceTable& table, std::string& lastAcceptedVoiceId);

}  // namespace vantora::speech
