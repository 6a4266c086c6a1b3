#pragma once

namespace vantora::platform::linux {

// Clipboard functions for Dear ImGui (io.GetClipboardTextFn / io.SetClipboardTextFn) over SDL.
// The text read from the clipboard is kept in a buffer that is zeroed before it is replaced or
// released, and SDL's own copy is zeroed before SDL frees it, so a pasted secret leaves no copy
// behind in freed memory. Install after the SDL backend's initialisation, which sets its own.
const char* LinuxClipboardGetText(void* userData);
void LinuxClipboardSetText(void* userData, const char* text);
// Zeroes the last text read (the secret-form wipes and shutdown); the block stays for the next.
void WipeLinuxClipboardCopy();

}  // namespace vantora::platform::linux
