#pragma once
// Include after GoogleTest: Xlib's macros clash with its names.
#include <X11/Xlib.h>

#include <string_view>

namespace vantora::test {

// A window that goes away while the tree is walked (another program's, a short-lived one of the
// program's own, a prompter's closing dialog) must not end the test through Xlib's default handler,
// which exits the process.
inline void TolerateVanishingWindows() {
    static const bool installed = [] {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        return true;
    }();
    (void)installed;
}

inline bool WindowTitled(Display* display, Window parent, std::string_view title) {
    TolerateVanishingWindows();
    char* name = nullptr;
    const bool found = XFetchName(display, parent, &name) != 0 && name != nullptr && title == name;
    if (name != nullptr) {
        XFree(name);
    }
    if (found) {
        return true;
    }
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool inChild = false;
    if (XQueryTree(display, parent, &root, &up, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && !inChild; ++i) {
            inChild = WindowTitled(display, children[i], title);
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    return inChild;
}

// Whether a window with this title is on the display: for another program's window (the keyring's
// prompter), which is not ours to look up by process.
inline bool WindowTitledShown(std::string_view title) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    const bool shown = WindowTitled(display, DefaultRootWindow(display), title);
    XCloseDisplay(display);
    return shown;
}

}  // namespace vantora::test
