/*
 * Decides whether a speech request has anything to say and whether a new request should replace
 * the current one. A request is speakable only when it is enabled, live and not halted, its
 * interval lies in 1..900, and its quote is for its own symbol with at least one spoken field
 * holding a value. DiffersFrom compares the voice and speakability first. Only when both requests
 * are speakable does it compare their settings.
 */
#include "speech/SpeechRequest.h"

#include "app/ValueFormatting.h"

namespace vantora::speech {

namespace {

using broker::QuoteField;

bool FieldHasValue(const broker::Quote& quote, std::uint8_t fieldId) {
    // Stored fields are read from the quote directly, and NetChange is computed from other values.
    // Any other id counts as absent.
    if (fieldId < broker::StoredQuoteFieldCount) {
        return quote.values[fieldId].present;
    }
    if (fieldId == static_cast<std::uint8_t>(QuoteField::NetChange)) {
        return ComputeNetChange(quote).has_value();
    }
    return false;
}

bool SameSpeechSettings(const SpeechRequest& a, const SpeechRequest& b) {
    return a.symbol == b.symbol && a.interval == b.interval && a.readMode == b.readMode && a.decimals == b.decimals &&
           a.speakSymbol == b.speakSymbol && a.directionalPitch == b.directionalPitch && a.fields == b.fields;
}

}  // namespace

bool HasSpeakableContent(const SpeechRequest& request) {
    if (request.symbol.empty() || request.quote.symbol != request.symbol) {
        return false;
    }
    for (const SpeechFieldSlot& slot : request.fields) {
        if (slot.speak && FieldHasValue(request.quote, slot.fieldId)) {
            return true;
        }
    }
    return false;
}

bool SpeechRequest::IsSpeakable() const {
    // Unsigned so that 0 and negative intervals fall outside 1..900.
    const bool intervalInRange = static_cast<std::uint32_t>(interval) - 1U <= 899U;
    return enabled && live && !halted && intervalInRange && HasSpeakableContent(*this);
}

bool SpeechRequest::DiffersFrom(const SpeechRequest& previous, const SpeechRequest& current) {
    if (previous.voiceId != current.voiceId) {
        return true;
    }
    const bool previousSpeakable = previous.IsSpeakable();
    if (previousSpeakable != current.IsSpeakable()) {
        return true;
    }
    // Two unspeakable requests with the same voice count as the same whatever their other
    // settings, since neither says anything.
    if (!previousSpeakable) {
        return false;
    }
    // Quote values are not compared, so a new price alone is no change.
    return !SameSpeechSettings(previous, current);
}

}  // namespace vantora::speech
