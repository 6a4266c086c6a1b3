#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "auth/AuthorizationCallback.h"

inline constexpr std::string_view AuthorizationCallbackSwitch = "--authorization-callback";
// The arguments joined by single spaces, in UTF-16 code units.
inline constexpr std::size_t MaxCommandLineUnits = 20480;

enum class CommandLineAction : std::uint8_t {
    NormalStart = 0,
    HandOffCallback = 1,
    Malformed = 2,
    TooLong = 3,
    CallbackUrlInvalid = 4,
};

// Reads the process's arguments (argv, program path first). Fills callback only for HandOffCallback.
// When the callback switch is present, the arguments after it are zeroed in place, so the sign-in
// answer does not linger in the process's memory or in its visible command line.
CommandLineAction ParseCommandLine(std::span<char* const> arguments, AuthorizationCallback& callback);
