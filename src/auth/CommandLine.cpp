/*
 * Sorts the process arguments into a normal start or a callback hand-off, checking the joined
 * length before anything else. It then wipes every argument after the callback switch.
 */
#include "auth/CommandLine.h"

#include <cstring>

#include "auth/CallbackUrl.h"
#include "broker/SensitiveString.h"

namespace {

CommandLineAction ReadArguments(std::span<char* const> arguments, AuthorizationCallback& callback) {
    if (arguments.empty())
        return CommandLineAction::Malformed;
    // Three arguments are joined by two spaces, so units start at 2.
    std::size_t units = arguments.size() - 1;  // the separating spaces
    for (const char* argument : arguments) {
        if (argument == nullptr)
            return CommandLineAction::Malformed;
        units += CountUtf16Units(argument);
    }
    if (units > MaxCommandLineUnits)
        return CommandLineAction::TooLong;
    // The switch counts only as the first argument after the program path, and must be followed by
    // exactly one URL.
    if (arguments.size() == 1 || arguments[1] != AuthorizationCallbackSwitch)
        return CommandLineAction::NormalStart;
    if (arguments.size() != 3)
        return CommandLineAction::Malformed;
    switch (ValidateCallbackUrl(arguments[2], callback)) {
    case CallbackUrlStatus::Valid:
        return CommandLineAction::HandOffCallback;
    case CallbackUrlStatus::TooLong:
        return CommandLineAction::TooLong;
    default:
        return CommandLineAction::CallbackUrlInvalid;
    }
}

}  // namespace

CommandLineAction ParseCommandLine(std::span<char* const> arguments, AuthorizationCallback& callback) {
    const CommandLineAction action = ReadArguments(arguments, callback);
    // The null check must come first, since comparing a null pointer with a string_view would
    // build one from it. Wiping runs after parsing, whatever the result.
    if (arguments.size() >= 2 && arguments[1] != nullptr && arguments[1] == AuthorizationCallbackSwitch) {
        for (char* argument : arguments.subspan(2)) {
            if (argument != nullptr)
                vantora::broker::sensitive::SecureZero(argument, std::strlen(argument));
        }
    }
    return action;
}
