#pragma once

// Xlib's own name for a connection, without its macros.
struct _XDisplay;

namespace vantora::platform::linux {

// A lost X display (the server ended, a forwarded session dropped) makes Xlib end the whole process from
// whichever thread finds the connection broken, while the other threads run on. A connection put under
// this watch records the loss instead: Xlib's calls on it then fail at once, and the UI loop ends through
// the normal shutdown. The loss is only recorded from inside Xlib, never acted on there.
void WatchForDisplayLoss(_XDisplay* display);

// Whether a connection to the X display was found broken.
bool DisplayLost();

}  // namespace vantora::platform::linux
