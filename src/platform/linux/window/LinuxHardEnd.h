#pragma once

#include <string_view>
#include <thread>

namespace vantora::platform::linux {

// What the program prints at every end caused by a lost display.
inline constexpr std::string_view DisplayLostText = "The connection to the display was lost; the program ends.";
// What it prints when a quit without a display loss overran its bound.
inline constexpr std::string_view QuitOverranText = "The program did not finish quitting in time; it ends now.";
// The bound from a display loss to the end: room for the settings save of a normal end and a keyring call's
// cut-off at a quit.
inline constexpr unsigned DisplayLossEndSeconds = 5;

// After a display loss a library call may never return: Xlib copying a large property into a buffer a dead
// connection never drains, a libX11 that keeps its lock through the I/O error handler and meets the relock
// of the loss watch, a driver waiting on a reply. Once a bound has started, the process ends when it passes
// whatever its threads are doing: a thread of its own writes the display-lost text (or, after a quit without
// a loss, the overrun text) and ends the process with status 1. Nothing but write and the exit runs then.
// A display loss bounds the time to the end; a quit bounds each of its steps, so a quit that is slow on a busy
// machine but goes on is not cut, and a box waiting for the user is no step.
//
// On while the program's HardEnd lives, from before its first X connection; the suites of the parts have none,
// as their process lives on after a display loss. While on, a crash once the display is lost or a connection
// to the X server hung up (a driver reading a reply that never came) ends the same way at once, and a
// connection outside the loss watch that breaks ends the process with the text instead of Xlib's silent exit.
class HardEnd {
public:
    HardEnd();
    // Joins the watch: a quit that got this far finished in time. By then no other thread calls Xlib.
    ~HardEnd();
    HardEnd(const HardEnd&) = delete;
    HardEnd& operator=(const HardEnd&) = delete;

private:
    void Watch() const;

    int stop_ = -1;
    int start_ = -1;
    std::thread watch_;
};

bool HardEndEnabled();

// Starts the display loss's bound: the process ends `seconds` from now. Nothing while no HardEnd lives; a
// later start never pushes the end back. Async-signal-safe (clock_gettime, atomics, an eventfd write): the loss
// watch calls it from inside Xlib.
void StartHardEnd(unsigned seconds);

// Starts the quit's bound: the process ends once one step of the quit has run `seconds`, counted by the share
// of a processor a thread could have had (on a machine with twice as many runnable threads as processors, a
// second counts half, and never less than an eighth). Nothing while no HardEnd lives.
void StartQuitBound(unsigned seconds);
// The quit has finished a step; the next one has the whole bound. Any thread, async-signal-safe.
void NoteQuitProgress();

// While one lives the quit's bound stands still: a box waiting for the user's answer is no hang. The step
// after it has the whole bound. The display loss's bound runs on.
class QuitBoundPause {
public:
    QuitBoundPause();
    ~QuitBoundPause();
    QuitBoundPause(const QuitBoundPause&) = delete;
    QuitBoundPause& operator=(const QuitBoundPause&) = delete;
};

// Ends the process now with the display-lost text and status 1.
[[noreturn]] void EndForDisplayLoss();

}  // namespace vantora::platform::linux
