#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "speech/SpeechComposer.h"
#include "speech/SpeechRequest.h"

namespace vantora::speech::testing {

// Enabled, live, interval 5 s, speaking Last, with a Last value in a quote of its own symbol.
inline SpeechRequest SpeakableRequest(const std::string& symbol, double last = 100.0) {
    SpeechRequest request;
    request.enabled = true;
    request.live = true;
    request.symbol = symbol;
    request.interval = 5;
    request.fields[0] = SpeechFieldSlot{0, true, false, false};
    request.quote.symbol = symbol;
    request.quote[broker::QuoteField::Last].SetDouble(last);
    return request;
}

// Says the symbol; says nothing when Last is not a number (as real text composition would).
inline SpeechComposer SymbolComposer() {
    const auto silent = [](const SpeechRequest& request) {
        return std::isnan(request.quote[broker::QuoteField::Last].AsDouble());
    };
    SpeechComposer composer;
    composer.segments = [silent](const SpeechRequest& request, const std::optional<broker::Quote>&) {
        return silent(request) ? std::vector<SpeechSegment>{} : std::vector<SpeechSegment>{{request.symbol, 0}};
    };
    composer.markup = [silent](const SpeechRequest& request, const std::optional<broker::Quote>&) {
        return silent(request) ? std::string() : request.symbol;
    };
    return composer;
}

}  // namespace vantora::speech::testing
