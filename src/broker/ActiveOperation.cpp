/*
 * Ties an awaited operation to the client's registry for one wait and builds the failure texts
 * that the await helpers report. ActiveOperationScope registers on construction and unregisters on
 * destruction only if the registry accepted it, so the registry holds the operation only for the
 * scope's life.
 */
#include "broker/ActiveOperation.h"

#include <utility>

namespace vantora::broker::transport {

ActiveOperationScope::ActiveOperationScope(ActiveOperationRegistry& registry, std::uint64_t token,
                                           std::shared_ptr<AsyncInfo> info)
    : registry_(&registry), info_(std::move(info)) {
    registered_ = registry_->RegisterActiveOperation(token, info_);
}

ActiveOperationScope::~ActiveOperationScope() {
    if (registered_) {
        registry_->UnregisterActiveOperation(info_);
    }
}

void CancelOperation(const std::shared_ptr<AsyncInfo>& info) noexcept {
    if (info) {
        info->Cancel();
    }
}

std::string FailedText(std::string_view what) {
    std::string text(what);
    text += " failed";
    return text;
}

std::string SystemErrorText(std::string_view what, const SystemError& error) {
    std::string text = FailedText(what);
    text += " with system error ";
    text += std::to_string(error.number);
    if (!error.words.empty()) {
        text += " (";
        text += error.words;
        text += ')';
    }
    return text;
}

std::string SystemErrorWords(std::string_view message) {
    // With no note, find gives npos and substr keeps the whole message.
    message = message.substr(0, message.find(" ("));
    while (!message.empty() && (message.back() == '.' || message.back() == ' ')) {
        message.remove_suffix(1);
    }
    std::string words(message);
    const auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    // A second capital letter marks an acronym, so "SSL error" stays as it is; a one-letter
    // capital is lowered.
    if (!words.empty() && isUpper(words[0]) && (words.size() == 1 || !isUpper(words[1]))) {
        words[0] = static_cast<char>(words[0] - 'A' + 'a');
    }
    return words;
}

}  // namespace vantora::broker::transport
