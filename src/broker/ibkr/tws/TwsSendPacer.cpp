/*
 * A send is allowed when the slot at next_ is unused or holds a send at least one window old.
 */
#include "broker/ibkr/tws/TwsSendPacer.h"

namespace vantora::broker {

bool TwsSendPacer::TryTake(Clock::time_point now) noexcept {
    if (sent_[next_] != Clock::time_point{} && now < NextSlot()) {
        return false;
    }
    sent_[next_] = now;
    next_ = (next_ + 1) % MessagesPerWindow;
    return true;
}

}  // namespace vantora::broker
