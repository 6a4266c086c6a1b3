// The ThreadSanitizer suppressions leave libX11's own unlocks aside, never a wrong unlock of the program's
// own inside a callback libX11 makes.
#include <gtest/gtest.h>
// Xlib's macros clash with GoogleTest's names: it comes after it.
#include <X11/Xlib.h>
#include <pthread.h>

#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
#define VANTORA_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTORA_UNDER_TSAN 1
#endif
#endif

namespace {

#ifdef VANTORA_UNDER_TSAN
pthread_mutex_t notHeld = PTHREAD_MUTEX_INITIALIZER;

int UnlockWhatIsNotHeld(Display*, XErrorEvent*) {
    pthread_mutex_unlock(&notHeld);
    return 0;
}

// The error of a request on a window that does not exist reaches the handler from inside libX11.
[[noreturn]] void UnlockInsideAnXErrorHandler() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::exit(2);
    }
    XSetErrorHandler(UnlockWhatIsNotHeld);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, 1, &attributes);
    XCloseDisplay(display);
    std::exit(0);
}
#endif

TEST(X11CallbackMutexTest, AWrongUnlockInsideAnXCallbackIsReported) {
#ifndef VANTORA_UNDER_TSAN
    GTEST_SKIP() << "only ThreadSanitizer reports a wrong unlock";
#else
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X server";
    }
    // The child is this program run again, reading these options and the project's suppressions.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("TSAN_OPTIONS", "halt_on_error=1:exitcode=66:suppressions=" VANTORA_TSAN_SUPPRESSIONS, 1);
    EXPECT_EXIT(UnlockInsideAnXErrorHandler(), ::testing::ExitedWithCode(66), "unlock of an unlocked mutex");
#endif
}

}  // namespace
