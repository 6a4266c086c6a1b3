#pragma once

#include <string_view>
#include <vector>

#include "speech/VoiceTable.h"

namespace vantora::platform::linux {

inline constexpr std::string_view EspeakVoiceIdPrefix = "espeak-ng:";

// Results of EnumerateEspeakVoices and StoreVoiceTable.
inline constexpr int VoiceTableStored = 0;
inline constexpr int VoiceEngineFailed = 1;
inline constexpr int VoiceDataInvalid = 2;
inline constexpr int TooManyVoices = 3;

// Fills the table with the installed English espeak-ng voices, ids "espeak-ng:" + identifier.
// Any result but VoiceTableStored fails start-up with "The installed speech voices could not be read.".
int EnumerateEspeakVoices(speech::VoiceTable& table);

// Copies the collected voices when every id and name is valid UTF-8 within its limits without NUL
// and no id repeats; otherwise the table stays empty.
int StoreVoiceTable(const std::vector<speech::VoiceTableEntry>& collected, speech::VoiceTable& table);

// Where a voice choice lands; the espeak-ng engine in production, a fake in tests.
class EspeakVoiceSelectionTarget {
public:
    virtual ~EspeakVoiceSelectionTarget() = default;
    virtual bool SelectDefaultVoice() = 0;
    virtual bool SelectVoice(std::string_view id) = 0;
};

// The espeak-ng engine: selects an installed English voice by its table id.
EspeakVoiceSelectionTarget& EspeakEngineSelectionTarget();

// The empty id selects the default voice; an id that is too long, holds NUL or is not UTF-8 is
// refused before it reaches the target.
bool SelectEspeakVoice(std::string_view id, EspeakVoiceSelectionTarget& target);

}  // namespace vantora::platform::linux
