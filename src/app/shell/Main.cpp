/*
 * Passes the command line as a span, with the Linux dependencies, to RunApplication and returns
 * its exit code.
 */
#include <span>

#include "app/shell/Application.h"

int main(int argc, char** argv) {
    return RunApplication(std::span<char* const>(argv, static_cast<std::size_t>(argc)),
                          DefaultApplicationDependencies());
}
