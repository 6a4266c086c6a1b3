#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/MarketData.h"
#include "speech/SpeechRequest.h"
#include "speech/SpeechSegment.h"

namespace vantora::speech {

// The phrases of one announcement: the spelled symbol (when asked for and anything else is said),
// then one phrase per spoken field that has a value. `reference` is the quote last announced for
// the symbol; without it every direction is 0.
std::vector<SpeechSegment> ComposeSpeechSegments(const SpeechRequest& request,
                                                 const std::optional<broker::Quote>& reference);

// The announcement as SSML for espeak-ng; empty when there is nothing to say.
std::string ComposeEspeakSsml(const SpeechRequest& request, const std::optional<broker::Quote>& reference);

// Field value in words for the read mode (0 full words, 1 abbreviated, 2 raw data); empty when the
// quote has no value for it.
std::string FieldValueWords(const broker::Quote& quote, std::uint8_t fieldId, std::int32_t decimals, std::int32_t mode,
                            bool voiceOnly);
std::string PriceWords(double value, std::int32_t decimals, std::int32_t mode);
std::string SizeWords(std::uint64_t value, std::int32_t mode);
std::string IntegerWords(std::uint64_t value);
std::string VolumeWords(std::uint64_t value, std::int32_t mode);

// +1 when the field rose from reference to current, -1 when it fell, 0 otherwise or when either
// quote lacks it.
std::int32_t CompareQuoteField(const broker::Quote& current, const broker::Quote& reference, std::uint8_t fieldId);

// A segment, wrapped in a pitch change when directional pitch is on and its value moved.
void AppendEspeakSegment(std::string& out, const SpeechSegment& segment, bool directionalPitch);
void AppendXmlEscaped(std::string& out, std::string_view text);

}  // namespace vantora::speech
