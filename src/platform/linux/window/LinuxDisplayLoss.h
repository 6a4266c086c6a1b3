#pragma once

// Xlib's own name for a connection, without its macros.
struct _XDisplay;

namespace vantora::platform::linux {

// A lost X display (the server ended, a forwarded session dropped, the connection killed as xkill does)
// makes Xlib end the whole process from whichever thread finds the connection broken, while the other
// threads run on. A connection put under this watch records the loss instead: Xlib's calls on it then
// fail at once, and its owner ends its use through the normal path. The loss is only recorded from inside
// Xlib, never acted on there. Each connection is judged on its own: one killed by the server leaves the
// others of the process healthy.
//
// Also puts the process-wide handlers in place (WatchDisplayConnections), so an X error that a lost
// connection raises (Mesa reports one for every drawable it can no longer reach) ends nothing.
void WatchForDisplayLoss(_XDisplay* display);

// The process-wide part alone, before any connection is opened: Xlib's I/O error handler records the
// loss, and its error handler ignores errors of a lost connection (others go to the handler before it).
void WatchDisplayConnections();

// Whether this connection was found broken, by Xlib or by its socket's hang-up.
bool DisplayLost(const _XDisplay* display);

// Whether any connection of the process was found broken.
bool AnyDisplayLost();

// A closed connection's address may be reused by the next one opened: its record goes with it.
void ForgetDisplayLoss(const _XDisplay* display);

}  // namespace vantora::platform::linux
