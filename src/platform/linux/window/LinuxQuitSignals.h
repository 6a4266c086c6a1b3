#pragma once

namespace vantora::platform::linux {

// SDL turns SIGTERM and SIGINT into a quit request (the window's close path: settings saved, status 0) but
// leaves SIGHUP, sent when the terminal that started the program closes, to end the process at once. From
// this call on SIGHUP asks for the same quit as SIGTERM; a SIGHUP ignored when the program started (nohup)
// stays ignored.
void QuitOnHangUp();

}  // namespace vantora::platform::linux
