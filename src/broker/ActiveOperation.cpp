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

std::string SystemErrorText(std::string_view what, std::int64_t error) {
    std::string text = FailedText(what);
    text += " with system error ";
    text += std::to_string(error);
    return text;
}

}  // namespace vantora::broker::transport
