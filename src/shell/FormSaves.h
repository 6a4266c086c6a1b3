#pragma once
// Owns what the loop remembers of one provider form's keyring saves.

#include <cstdint>
#include <string>

// The saves of one form, by the ticket of the action that asked for each. A later action never drops
// a save's outcome: the form shows it unless a later save of the same form replaced it. The keyring
// worker runs calls in the order asked, so a read asked while a save is under way sees what the save
// left, and can learn whether that save failed.
class FormSaves {
public:
    void Asked(std::uint64_t ticket) { latest_ = ticket; }
    // The save's outcome has reached the loop; shown says whether its form is on screen. True when the
    // form is to show it now.
    bool Ended(std::uint64_t ticket, bool done, const std::string& failure, bool shown) {
        ended_ = ticket;
        if (!done) {
            failed_ = ticket;
            failure_ = failure;
        }
        return ticket == latest_ && shown;
    }
    // The save a read asked now comes after; 0 when none is under way.
    std::uint64_t UnderWay() const { return ended_ != latest_ ? latest_ : 0; }
    // Whether that save failed: what the read finds is then not what the user meant to save.
    bool Failed(std::uint64_t save) const { return save != 0 && failed_ == save; }
    // What the form shows over what each of its reads finds: the failure of its latest save, until the
    // next save is asked. However often it was shown, the keyring still holds what the user meant to
    // replace. Empty when the latest save worked or none failed.
    std::string FailureAfterRead() const { return Failed(latest_) ? failure_ : std::string(); }
    const std::string& Failure() const { return failure_; }
    // The user went on with what the keyring holds (a Schwab sign-in with the saved configuration): the
    // refusal no longer stands over it.
    void WentOnWithTheSaved() { failed_ = 0; }

private:
    std::uint64_t latest_ = 0;
    std::uint64_t ended_ = 0;
    std::uint64_t failed_ = 0;
    std::string failure_;
};
