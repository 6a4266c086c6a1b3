/*
 * Keeps the per-symbol due flags that decide what the scheduler speaks next, and looks requests up
 * by symbol. Every lookup stops at the first request with a symbol, so a duplicated symbol is
 * judged by its first occurrence only. RefreshDueEntries rebuilds the flags when a new list
 * arrives, FindNextDueRequest picks the first due one, and ForgetSpokenQuote drops a symbol's
 * up/down reference.
 */
#include "speech/SpeechSchedule.h"

namespace vantora::speech {

const SpeechRequest* FindFirstRequest(const std::vector<SpeechRequest>& list, std::string_view symbol) {
    for (const SpeechRequest& request : list) {
        if (request.symbol == symbol) {
            return &request;
        }
    }
    return nullptr;
}

bool IsSymbolSpeakable(const std::vector<SpeechRequest>& list, std::string_view symbol) {
    const SpeechRequest* request = FindFirstRequest(list, symbol);
    return request != nullptr && request->IsSpeakable();
}

void RefreshDueEntries(SpeechSchedule& schedule, const std::vector<SpeechRequest>& previousList,
                       const std::vector<SpeechRequest>& newList) {
    std::vector<SpeechDueEntry> entries;
    entries.reserve(newList.size());
    bool madeDue = false;
    bool anySpeakable = false;
    for (const SpeechRequest& request : newList) {
        bool due = false;
        // The flag carries over from the old entry with the same symbol; a symbol with no old
        // entry starts not due.
        for (const SpeechDueEntry& old : schedule.entries) {
            if (old.symbol == request.symbol) {
                due = old.due;
                break;
            }
        }
        if (!request.IsSpeakable()) {
            due = false;
        } else {
            anySpeakable = true;
            const SpeechRequest* previous = FindFirstRequest(previousList, request.symbol);
            // A symbol missing from the previous list counts as new and becomes due at once.
            if (previous == nullptr || SpeechRequest::DiffersFrom(*previous, request)) {
                due = true;
                madeDue = true;
            }
        }
        entries.push_back(SpeechDueEntry{request.symbol, due});
    }
    schedule.entries = std::move(entries);
    // Dropping the scheduled pass lets the scheduler count a fresh interval once the due symbols
    // have been spoken.
    if (madeDue || !anySpeakable) {
        schedule.nextDueTime = NoDueTime;
    }
}

std::optional<std::size_t> FindNextDueRequest(const SpeechSchedule& schedule, const std::vector<SpeechRequest>& list) {
    for (const SpeechDueEntry& entry : schedule.entries) {
        if (!entry.due) {
            continue;
        }
        const SpeechRequest* request = FindFirstRequest(list, entry.symbol);
        if (request != nullptr && request->IsSpeakable()) {
            // The pointer points into the list's own storage, so subtracting data() gives its
            // index.
            return static_cast<std::size_t>(request - list.data());
        }
    }
    return std::nullopt;
}

void ForgetSpokenQuote(LastSpokenQuotes& quotes, std::string_view symbol) {
    quotes.erase(std::string(symbol));
}

}  // namespace vantora::speech
