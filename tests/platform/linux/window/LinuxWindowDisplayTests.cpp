/*
 * Runs the Linux window layer against a real X server and GL context, one window shared by every
 * fixture test and created once in SetUpTestSuite. Tests move and resize that window through the
 * app's placement helpers, then call PumpEvents so SDL reports the new geometry before it is read
 * back. Other tests check the theme property through Xlib, icon and atlas upload, frame pacing,
 * and the backdrop blur pass, both called directly and as an ImGui draw callback. The last test
 * needs no window, since it drives the callback with a stand-alone blur type.
 */
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <SDL_syswm.h>

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "EmbeddedImages.h"
#include "app/FrameLimiter.h"
#include "app/WindowOperations.h"
#include "platform/linux/window/BackdropBlurPass.h"
#include "platform/linux/window/GlFunctions.h"
#include "platform/linux/window/GlTextureFactory.h"
#include "platform/linux/window/ImGuiBackends.h"
#include "platform/linux/window/LinuxWindow.h"
#include "ui/IconAtlas.h"
#include "ui/IconSheet.h"

namespace {

using vantora::platform::linux::BackdropBlurPass;
using vantora::platform::linux::GlTextureFactory;
using vantora::platform::linux::LinuxWindow;

// One window and GL context for the whole suite (Xvfb, 1920 x 1080 at 96 DPI).
class LinuxWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/test-env.sh";
        // Mesa's software driver keeps two small allocations from its first draw. Kept loaded, its
        // frames still name it at exit and the "dri" entry of tests/lsan.supp covers them.
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        // A failed assert here aborts the suite's setup, so no test below runs against a null
        // window_.
        ASSERT_EQ(LinuxWindow::Create(window_), LinuxWindow::CreateResult::Created) << SDL_GetError();
        ASSERT_TRUE(window_->CreateRenderer()) << SDL_GetError();
        // Events from showing the window are drained right away so later tests start from a quiet
        // queue.
        window_->Show(false);
        PumpEvents();
    }

    static void TearDownTestSuite() { window_.reset(); }

    // Every queued event goes to the window's handler; tests call this after a geometry change and
    // before CaptureWindowPlacement.
    static void PumpEvents() {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            window_->HandleEvent(event);
        }
    }

    // Returns nullopt when the window is not on X11 or the property is missing, not UTF8_STRING,
    // or not 8-bit data.
    static std::optional<std::string> ReadThemeProperty() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window_->Handle(), &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
            return std::nullopt;
        }
        Display* display = info.info.x11.display;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        // The length 64 is counted in 32-bit units, as XGetWindowProperty defines it, which is far
        // more than "light" or "dark" need.
        const int status = XGetWindowProperty(
            display, info.info.x11.window, XInternAtom(display, "_GTK_THEME_VARIANT", False), 0, 64, False,
            XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &remaining, &data);
        std::optional<std::string> value;
        if (status == Success && data != nullptr && format == 8) {
            value = std::string(reinterpret_cast<const char*>(data), count);
        }
        // Xlib allocated data, so it is freed even when the format check rejected it.
        if (data != nullptr) {
            XFree(data);
        }
        return value;
    }

    static inline std::unique_ptr<LinuxWindow> window_;
};

TEST_F(LinuxWindowTest, OpensCentredAtTheInitialSize) {
    EXPECT_EQ(window_->Dpi(), 96);
    const std::vector<WorkArea> areas = window_->WorkAreas();
    ASSERT_FALSE(areas.empty());
    EXPECT_EQ(areas[0], (WorkArea{0, 0, 1920, 1080}));
    WindowBounds placement;
    ASSERT_TRUE(CaptureWindowPlacement(*window_, placement));
    // 1584 x 949 centred in 1920 x 1080: x = (1920 - 1584) / 2 = 168 and y = (1080 - 949) / 2 =
    // 65.5, kept as 65.
    EXPECT_EQ(placement, (WindowBounds{168, 65, 1584, 949, false}));
    EXPECT_EQ(window_->DrawableSize(), (WindowSize{1584, 949}));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Folds the version into one number, so 3.3 gives 33 and 4.5 gives 45; anything below 3.3
    // fails.
    EXPECT_GE(major * 10 + minor, 33) << version;
}

TEST_F(LinuxWindowTest, TitleBarThemePropertyFollowsTheTheme) {
    ASSERT_TRUE(ApplyTitleBarTheme(*window_, ColorTheme::Dark));
    EXPECT_EQ(ReadThemeProperty(), "dark");
    ASSERT_TRUE(ApplyTitleBarTheme(*window_, ColorTheme::Light));
    EXPECT_EQ(ReadThemeProperty(), "light");
    // An out-of-range theme value is not rejected; it is written as "light".
    ASSERT_TRUE(ApplyTitleBarTheme(*window_, static_cast<ColorTheme>(5)));
    EXPECT_EQ(ReadThemeProperty(), "light");
}

// The first request has x at int32 max, y at int32 min and width at int32 max. The position ends
// at 0, 0 and the height is kept, but the width is not cut down to 1920.
TEST_F(LinuxWindowTest, ExtremePlacementsLandInsideTheWorkArea) {
    WindowPlacementRequest request;
    request.geometry = WindowBounds{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max(), 700, false};
    request.alwaysOnTop = true;
    ASSERT_TRUE(ApplyWindowPlacement(*window_, request, true));
    PumpEvents();
    WindowBounds placement;
    ASSERT_TRUE(CaptureWindowPlacement(*window_, placement));
    EXPECT_EQ(placement.x, 0);
    EXPECT_EQ(placement.y, 0);
    EXPECT_EQ(placement.height, 700);
    EXPECT_GT(placement.width, 1920);

    request.geometry = WindowBounds{5000, 3000, 800, 600, false};
    request.alwaysOnTop = false;
    ASSERT_TRUE(ApplyWindowPlacement(*window_, request, true));
    PumpEvents();
    ASSERT_TRUE(CaptureWindowPlacement(*window_, placement));
    // An 800 x 600 window asked for at 5000, 3000 is pulled back to the bottom-right corner: 1920
    // - 800 = 1120 and 1080 - 600 = 480.
    EXPECT_EQ(placement, (WindowBounds{1120, 480, 800, 600, false}));
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(window_->Handle(), &x, &y);
    EXPECT_EQ(x, 1120);
    EXPECT_EQ(y, 480);
}

// At scale 125 the strip view pins the height, with minimum and maximum both 160, and sets a 1200
// minimum width; going back to Full lowers the minimum height to 1.
TEST_F(LinuxWindowTest, StripViewLimitsAndSize) {
    ASSERT_TRUE(ApplyViewSizeLimits(*window_, ViewMode::Strip, 125));
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    SDL_GetWindowMinimumSize(window_->Handle(), &minWidth, &minHeight);
    SDL_GetWindowMaximumSize(window_->Handle(), &maxWidth, &maxHeight);
    EXPECT_EQ(minWidth, 1200);
    EXPECT_EQ(minHeight, 160);
    EXPECT_EQ(maxHeight, 160);
    ASSERT_TRUE(ApplyStripWindowSize(*window_, 125));
    PumpEvents();
    WindowBounds placement;
    ASSERT_TRUE(CaptureWindowPlacement(*window_, placement));
    EXPECT_EQ(placement.height, 160);
    EXPECT_GE(placement.width, 1200);
    ASSERT_TRUE(ApplyViewSizeLimits(*window_, ViewMode::Full, 125));
    SDL_GetWindowMinimumSize(window_->Handle(), &minWidth, &minHeight);
    EXPECT_EQ(minHeight, 1);
}

TEST_F(LinuxWindowTest, IconAndIconAtlasesUpload) {
    const std::optional<RgbaImage> icon = DecodePngImage(ApplicationIconPng());
    ASSERT_TRUE(icon.has_value());
    EXPECT_TRUE(window_->SetIcon(icon->width, icon->height, icon->pixels));
    // The same pixel buffer with a height one larger no longer matches width x height, and SetIcon
    // refuses it.
    EXPECT_FALSE(window_->SetIcon(icon->width, icon->height + 1, icon->pixels));

    GlTextureFactory factory;
    IconAtlas dark;
    IconAtlas light;
    ASSERT_TRUE(LoadIconAtlas(dark, &factory, DarkIconSheetPng()));
    ASSERT_TRUE(LoadIconAtlas(light, &factory, LightIconSheetPng()));
    // The atlas texture handle holds a GL texture name cast through a pointer, so it is cast back
    // to check it with glIsTexture.
    const auto texture = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(dark.Texture()));
    EXPECT_EQ(glIsTexture(texture), GL_TRUE);
    EXPECT_NE(dark.Texture(), light.Texture());
    dark.Release();
    // Release deletes the GL texture, not just the handle.
    EXPECT_EQ(glIsTexture(texture), GL_FALSE);
}

TEST_F(LinuxWindowTest, PresentingIsPacedByTheFrameLimiter) {
    const FrameLimiter reference(60);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(1);
    int frames = 0;
    while (std::chrono::steady_clock::now() < end) {
        PumpEvents();
        glViewport(0, 0, 64, 64);
        glClearColor(0.039f, 0.067f, 0.110f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        window_->Present();
        ++frames;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = frames / seconds;
    // The ceiling is one second in nanoseconds over the limiter's minimum interval: an interval of
    // 1/60 s gives 60 frames per second, and the check allows 2 over that.
    const double ceiling = 1e9 / static_cast<double>(reference.MinimumInterval().count());
    // Only the ceiling: a busy machine draws fewer frames, never more. That a frame is never held past the
    // interval is the limiter's own test, on a clock of its own.
    EXPECT_LE(rate, ceiling + 2.0) << frames << " frames in " << seconds << " s";
    RecordProperty("frames_per_second", std::to_string(rate));
}

// Vertical stripes one pixel wide, alternating black and white.
void DrawStripes(int width, int height) {
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glClearColor(1, 1, 1, 1);
    // Only even columns are cleared to white, so column 10 is white and column 11 stays black.
    for (int x = 0; x < width; x += 2) {
        glScissor(x, 0, 1, height);
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

// A pack alignment of 1 keeps the row tightly packed at 4 bytes per RGBA pixel; the back buffer is
// read because nothing has been presented yet.
std::vector<unsigned char> ReadRow(int y, int width) {
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, y, width, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
    return row;
}

// The blur is driven as ImGui would drive it, through the callback with the pass as user data, and
// it must leave GL state as it found it.
TEST_F(LinuxWindowTest, BlurSmoothsTheBackBufferAndRestoresState) {
    BackdropBlurPass pass;
    ASSERT_TRUE(vantora::platform::linux::InitializeBackdropBlur(pass));
    // A second Initialize on a pass that is already set up returns false.
    EXPECT_FALSE(pass.Initialize());

    constexpr int width = 256;
    constexpr int height = 128;
    DrawStripes(width, height);
    EXPECT_GT(ReadRow(64, width)[4 * 10], 245);  // before: sharp stripes
    EXPECT_LT(ReadRow(64, width)[4 * 11], 10);

    ImDrawCmd command;
    command.UserCallbackData = &pass;
    BackdropBlurCallback(nullptr, &command);
    EXPECT_FALSE(pass.Failed());
    EXPECT_EQ(pass.TargetExtent(), (BlurExtent{width, height}));
    EXPECT_EQ(pass.HalfTargetExtent(), (BlurExtent{width / 2, height / 2}));

    const std::vector<unsigned char> row = ReadRow(64, width);
    // Within 8 pixels of each edge nothing is checked; in between every red byte must sit near mid
    // grey, showing the stripes were mixed.
    for (int x = 8; x < width - 8; ++x) {
        EXPECT_NEAR(row[4 * x], 128, 24) << "x " << x;
    }
    // The state Dear ImGui's backend left bound is bound again.
    EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST), GL_TRUE);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], width);
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    // No shader program is bound before the blur, and 0 must still be current after it.
    EXPECT_EQ(program, 0);
    glDisable(GL_SCISSOR_TEST);

    // A resized back buffer gets new targets at the next blur; one pixel wide stays one wide.
    glViewport(0, 0, 1, 100);
    ASSERT_TRUE(pass.ApplyBackdropBlur());
    EXPECT_EQ(pass.HalfTargetExtent(), (BlurExtent{1, 50}));
    // Asking for 640 x 480 targets at 4 gives false here, and the check after it must find no GL
    // error.
    EXPECT_FALSE(pass.EnsureBlurTargets({640, 480}, 4));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    pass.Release();
    EXPECT_FALSE(pass.IsInitialized());
    // Once released, the pass reports that it is not initialized and refuses to blur.
    EXPECT_FALSE(pass.ApplyBackdropBlur());
}

TEST_F(LinuxWindowTest, ImGuiFramesRunTheBlurBetweenDrawCommands) {
    ImGui::CreateContext();
    // A null ini filename keeps ImGui from writing its settings file during the test.
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(InitializeImGuiBackends(window_->Handle(), window_->GlContext()));
    BackdropBlurPass pass;
    ASSERT_TRUE(vantora::platform::linux::InitializeBackdropBlur(pass));
    const WindowSize drawable = window_->DrawableSize();
    // Three frames, so the blur targets made on the first frame are reused on the later ones.
    for (int frame = 0; frame < 3; ++frame) {
        PumpEvents();
        BeginImGuiFrame();
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(200, 100), IM_COL32(255, 255, 255, 255));
        // The callback sits after the white rectangle and before the window, so the window is
        // drawn over the blurred backdrop.
        ImGui::GetBackgroundDrawList()->AddCallback(BackdropBlurCallback, &pass);
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::Begin("Required disclosures");
        ImGui::TextUnformatted("drawn after the blur");
        ImGui::End();
        RenderImGuiFrame(drawable.width, drawable.height);
        EXPECT_FALSE(pass.Failed());
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        window_->Present();
    }
    EXPECT_EQ(pass.TargetExtent(), (BlurExtent{drawable.width, drawable.height}));
    pass.Release();
    ShutdownImGuiBackends();
    // Shutting the backends down also destroys the ImGui context made at the top of the test.
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

TEST(BackdropBlurCallback, MarksThePassFailedAndStopsCallingIt) {
    struct CountingBlur final : BackdropBlur {
        bool ApplyBackdropBlur() override {
            ++calls;
            return false;
        }
        bool Failed() const override { return failed; }
        void SetFailed() override { failed = true; }
        int calls = 0;
        bool failed = false;
    } blur;
    ImDrawCmd command;
    command.UserCallbackData = &blur;
    BackdropBlurCallback(nullptr, &command);
    BackdropBlurCallback(nullptr, &command);
    EXPECT_TRUE(blur.failed);
    // The first call fails and marks the blur failed; the second sees Failed() and skips
    // ApplyBackdropBlur.
    EXPECT_EQ(blur.calls, 1);
    command.UserCallbackData = nullptr;
    // Null user data must be tolerated without a call.
    BackdropBlurCallback(nullptr, &command);
}

}  // namespace
