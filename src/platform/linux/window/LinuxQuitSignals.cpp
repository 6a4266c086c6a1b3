#include "platform/linux/window/LinuxQuitSignals.h"

#include <signal.h>

namespace vantora::platform::linux {

namespace {

// Whatever handles SIGTERM then (SDL's quit request once its video is up) handles the hang-up too.
void TerminateOnHangUp(int) {
    raise(SIGTERM);
}

}  // namespace

void QuitOnHangUp() {
    struct sigaction current {};
    if (sigaction(SIGHUP, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction hangUp {};
    hangUp.sa_handler = TerminateOnHangUp;
    sigemptyset(&hangUp.sa_mask);
    hangUp.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &hangUp, nullptr);
}

}  // namespace vantora::platform::linux
