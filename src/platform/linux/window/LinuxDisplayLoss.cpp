#include "platform/linux/window/LinuxDisplayLoss.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <poll.h>
// Xlibint.h's own min and max would stand in for the standard library's.
#undef min
#undef max

#include <array>
#include <atomic>
#include <mutex>

#include "platform/linux/window/LinuxHardEnd.h"

namespace vantora::platform::linux {

namespace {

using Connections = std::array<std::atomic<const Display*>, 16>;

// The lost connections, written from inside Xlib's handlers: no lock is taken there.
Connections lostConnections{};
// The connections whose loss is kept (WatchForDisplayLoss) rather than ended by Xlib.
Connections watchedConnections{};
std::atomic<bool> anyLost{false};
XErrorHandler previousErrorHandler = nullptr;

void Add(Connections& connections, const Display* display) {
    for (auto& slot : connections) {
        const Display* expected = nullptr;
        if (slot.compare_exchange_strong(expected, display) || expected == display) {
            return;
        }
    }
}

void Remove(Connections& connections, const Display* display) {
    for (auto& slot : connections) {
        const Display* expected = display;
        slot.compare_exchange_strong(expected, nullptr);
    }
}

bool Holds(const Connections& connections, const Display* display) {
    for (const auto& slot : connections) {
        if (slot.load() == display) {
            return true;
        }
    }
    return false;
}

// From here the process ends within the hard end's bound, whatever a library call does next.
void RecordLoss(const Display* display) {
    anyLost.store(true);
    Add(lostConnections, display);
    StartHardEnd(DisplayLossEndSeconds);
}

bool RecordedLoss(const Display* display) {
    return Holds(lostConnections, display);
}

// The server closed its end (it ended, or killed this client) before Xlib read from it.
bool HungUp(const Display* display) {
    pollfd connection{ConnectionNumber(const_cast<Display*>(display)), POLLRDHUP, 0};
    return poll(&connection, 1, 0) == 1 && (connection.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
}

// Called first for every connection; Xlib's own prints a line and returned to the exit below. A connection
// outside the watch (SDL's before its window exists) would leave through Xlib's exit, silently and from any
// thread while the others run on: the program ends it here with the display-lost text. Nothing is saved then,
// as the settings are read only once the window's connection is watched.
int RecordIoError(Display* display) {
    RecordLoss(display);
    if (HardEndEnabled() && !Holds(watchedConnections, display)) {
        EndForDisplayLoss();
    }
    return 0;
}

// In place of Xlib's exit(): returning leaves the connection marked broken, so later calls on it return
// at once. The thread that found it keeps Xlib's user lock on it, so no other thread uses it again.
// libX11 1.8 released the connection's mutex before its handlers, and the call it interrupted releases it
// once more on its way out: taken again here, the two releases balance. A libX11 that kept the mutex through
// its handlers would never return from this relock: the hard end, started by the loss, ends the process.
void StayAfterLoss(Display* display, void*) {
    RecordLoss(display);
    LockDisplay(display);
}

int IgnoreErrorsOfLostConnections(Display* display, XErrorEvent* error) {
    if (DisplayLost(display)) {
        return 0;
    }
    return previousErrorHandler != nullptr ? previousErrorHandler(display, error) : 0;
}

}  // namespace

void WatchDisplayConnections() {
    static std::once_flag handlersSet;
    std::call_once(handlersSet, [] {
        XSetIOErrorHandler(RecordIoError);
        previousErrorHandler = XSetErrorHandler(IgnoreErrorsOfLostConnections);
    });
}

void WatchForDisplayLoss(_XDisplay* display) {
    WatchDisplayConnections();
    if (display != nullptr) {
        XSetIOErrorExitHandler(display, StayAfterLoss, nullptr);
        Add(watchedConnections, display);
    }
}

bool DisplayLost(const _XDisplay* display) {
    if (display == nullptr) {
        return false;
    }
    if (RecordedLoss(display)) {
        return true;
    }
    if (HungUp(display)) {
        RecordLoss(display);
        return true;
    }
    return false;
}

bool AnyDisplayLost() {
    return anyLost.load();
}

void ForgetDisplayLoss(const _XDisplay* display) {
    Remove(lostConnections, display);
    Remove(watchedConnections, display);
}

}  // namespace vantora::platform::linux
