#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "broker/MarketData.h"
#include "speech/SpeechRequest.h"
#include "speech/SpeechSegment.h"

namespace vantora::speech {

// How the worker turns a request and the quote last spoken for its symbol into what a voice says.
// Empty results mean there is nothing to say.
struct SpeechComposer {
    // For the Kokoro voices.
    std::function<std::vector<SpeechSegment>(const SpeechRequest&, const std::optional<broker::Quote>&)> segments;
    // Markup for the system voices.
    std::function<std::string(const SpeechRequest&, const std::optional<broker::Quote>&)> markup;
};

}  // namespace vantora::speech
