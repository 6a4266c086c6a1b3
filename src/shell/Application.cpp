// Index of this file
// - Frame rendering: one frame of the views and its requests
// - Application: what start-up creates, released in reverse order
// - Start-up, in the fixed order of steps
// - Events and the global keys
// - Main loop
// - Shutdown and release
// - RunApplication

#include "shell/Application.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "EmbeddedImages.h"
#include "app/SettingsFile.h"
#include "app/WindowOperations.h"
#include "auth/AuthorizationCallback.h"
#include "auth/CallbackUrl.h"
#include "auth/CommandLine.h"
#include "auth/Handoff.h"
#include "auth/ObsoleteAuthorization.h"
#include "auth/SingleInstanceLock.h"
#include "platform/linux/speech/EspeakVoices.h"
#include "platform/linux/speech/KokoroFiles.h"
#include "platform/linux/speech/KokoroRuntime.h"
#include "platform/linux/system/DiagnosticLogger.h"
#include "platform/linux/system/LinuxInstanceLocks.h"
#include "platform/linux/window/BackdropBlurPass.h"
#include "platform/linux/window/FontsFontconfig.h"
#include "platform/linux/window/GlTextureFactory.h"
#include "platform/linux/window/ImGuiBackends.h"
#include "platform/linux/window/LinuxClipboard.h"
#include "platform/linux/window/LinuxDisplayLoss.h"
#include "platform/linux/window/LinuxHardEnd.h"
#include "platform/linux/window/LinuxKeyboardHook.h"
#include "platform/linux/window/LinuxLoopWake.h"
#include "platform/linux/window/LinuxQuitSignals.h"
#include "platform/linux/window/LinuxWindow.h"
#include "shell/FramePacing.h"
#include "shell/InputBatch.h"
#include "shell/ShellLoop.h"
#include "shell/SpeechServiceDefaults.h"
#include "shell/UiCommandsMerge.h"
#include "speech/SpeechService.h"
#include "speech/VoiceTable.h"
#include "ui/Fonts.h"
#include "ui/IconAtlas.h"
#include "ui/IconSheet.h"
#include "ui/MainWindowView.h"
#include "ui/SecretFieldHygiene.h"
#include "ui/WorkspaceProfiles.h"

using vantora::platform::linux::BackdropBlurPass;
using vantora::platform::linux::DiagnosticLogger;
using vantora::platform::linux::LinuxWindow;

namespace {

constexpr WindowBounds CaptureFallback{0, 0, 1480, 900, false};
constexpr int MinimizedWait = 100;
// Without a wake event, providers and speech are polled at about the display rate.
constexpr std::chrono::milliseconds PollingWait{16};
// Once quitting, no keyring call holds the process longer than this: a call waiting on an open prompt ends
// at once (the prompt stays with the keyring), and a call still running (or a save that runs only now) is
// cut off at this bound.
constexpr std::chrono::milliseconds KeyringBoundAtQuit{2000};
// Once a quit has begun the process ends when one of its steps has run this long (longer on a busy machine),
// whatever a library call does: the keyring's cut-off above and ample room. A box waiting for the user is no step.
constexpr unsigned QuitStepBoundSeconds =
    static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(KeyringBoundAtQuit).count()) + 8;

// What a frame needs besides the window; the frames drawn since the last pass leave their
// requests in `pending`.
struct FrameContext {
    MainWindowView* view = nullptr;
    BackdropBlurPass* blur = nullptr;
    ViewFonts* fonts = nullptr;
    DiagnosticLogger* logger = nullptr;
    ColorTheme rememberedTheme = ColorTheme::Dark;
    UiCommands pending;
    bool failed = false;
};

bool RenderFrame(LinuxWindow& window, FrameContext& context) {
    if (context.failed || context.view == nullptr || context.blur == nullptr) {
        return false;
    }
    MainWindowView& view = *context.view;
    SetDpiScale(view, static_cast<float>(window.Dpi()) / 96.0f);
    // Fonts are baked at the frame's scale before the frame starts, never inside it.
    switch (context.fonts->RebuildIfScaleChanged(*ImGui::GetIO().Fonts, view.NextFrameScale())) {
    case ViewFonts::Rebuild::Unchanged:
        break;
    case ViewFonts::Rebuild::Refused:
        // The old atlas stays and the views keep drawing with it.
        if (context.logger != nullptr) {
            vantora::diagnostics::DiagnosticEntry entry;
            entry.level = vantora::diagnostics::DiagnosticLevel::Error;
            entry.component = "ui";
            entry.stage = "fonts";
            entry.message = "the fonts could not be baked at the new scale; the previous size is kept";
            context.logger->Write(entry);
        }
        break;
    case ViewFonts::Rebuild::Rebuilt:
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        if (!ImGui_ImplOpenGL3_CreateFontsTexture()) {
            context.failed = true;
            return false;
        }
        break;
    default:
        context.failed = true;
        return false;
    }
    BeginImGuiFrame();

    WindowBounds placement = CaptureFallback;
    const bool captured = CaptureWindowPlacement(window, placement);
    const auto strip = ComputeStripWindowSize(window, view.Settings().uiScalePercent, 0);
    if (!captured || !strip) {
        ImGui::EndFrame();
        context.failed = true;
        return false;
    }
    UiCommands commands = DrawFrame(view, placement, strip->width, strip->height);

    if (view.Settings().theme != context.rememberedTheme) {
        if (!ApplyTitleBarTheme(window, view.Settings().theme)) {
            ImGui::EndFrame();
            context.failed = true;
            return false;
        }
        context.rememberedTheme = view.Settings().theme;
    }

    const WindowSize drawable = window.DrawableSize();
    RenderImGuiFrame(drawable.width, drawable.height, WorkspaceColour(view));
    if (context.blur->Failed()) {
        context.failed = true;
        return false;
    }
    window.Present();
    MergeUiCommands(context.pending, std::move(commands));
    return true;
}

// What an event changes for the batch rule: key and button presses and releases with the modifiers they
// carry, wheel notches, typed text and the pointer's moves.
InputBatch::Event BatchEventOf(const SDL_Event& event) {
    using Kind = InputBatch::Kind;
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const SDL_Scancode key = event.key.keysym.scancode;
        const Kind kind = event.type == SDL_KEYUP ? Kind::KeyUp
                          : event.key.repeat != 0 ? Kind::KeyRepeat
                                                  : Kind::KeyDown;
        const std::uint16_t held = event.key.keysym.mod;
        const auto modifiers = static_cast<std::uint8_t>(
            ((held & KMOD_CTRL) != 0 ? InputBatch::Ctrl : 0) | ((held & KMOD_SHIFT) != 0 ? InputBatch::Shift : 0) |
            ((held & KMOD_ALT) != 0 ? InputBatch::Alt : 0) | ((held & KMOD_GUI) != 0 ? InputBatch::Super : 0));
        return {kind, key, key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI, key == SDL_SCANCODE_TAB, modifiers};
    }
    case SDL_MOUSEBUTTONDOWN:
        return {Kind::ButtonDown, event.button.button};
    case SDL_MOUSEBUTTONUP:
        return {Kind::ButtonUp, event.button.button};
    case SDL_MOUSEWHEEL:
        return {Kind::Wheel};
    case SDL_TEXTINPUT:
        return {Kind::Text};
    case SDL_MOUSEMOTION:
        return {Kind::Motion};
    default:
        return {};
    }
}

// The next queued event, left in the queue; SDL reads the window system's new events first, as its
// own poll does.
bool PeekEvent(SDL_Event& event) {
    SDL_PumpEvents();
    return SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}

bool IsCommandsEmpty(const UiCommands& commands) {
    return !commands.alwaysOnTop && !commands.logging && !commands.providerSwitch && !commands.applyGeometry &&
           !commands.symbols && !commands.alpaca && !commands.ibkr && !commands.schwab && !commands.settingsChanged;
}

// Owns what start-up creates and releases it in reverse order, on every way out.
class Application {
public:
    explicit Application(ApplicationDependencies dependencies) : dependencies_(std::move(dependencies)) {}
    ~Application() { Release(); }

    int Run(std::span<char* const> arguments);

private:
    int Fail(std::string_view text) {
        // A step that failed because the display went away ends as a loss after the first frame does.
        if (vantora::platform::linux::AnyDisplayLost() || (window_ && window_->DisplayLost())) {
            return EndStartUpOnDisplayLoss();
        }
        ShowFatalError(*dependencies_.messageBox, text);
        Release();
        return 1;
    }
    void ReachStartUpStep(std::string_view step) {
        if (dependencies_.startUpStep) {
            dependencies_.startUpStep(step);
        }
    }
    int StartUp(std::span<char* const> arguments);
    int HandOffCallback();
    int MainLoop();
    int EndOnDisplayLoss();
    int EndStartUpOnDisplayLoss();
    int Shutdown(int exitCode);
    bool HandleEvent(const SDL_Event& event, int& exitCode);
    bool HandleHotkey(std::int32_t code);
    void Release();

    // First in, last out: the bound covers everything the others do as they are released.
    vantora::platform::linux::HardEnd hardEnd_;
    ApplicationDependencies dependencies_;
    AuthorizationCallback callback_;
    std::string obsoleteAuthorizationNote_;
    std::unique_ptr<SingleInstanceLock> instanceLock_;
    std::unique_ptr<BrowserAuthorizationHandoff> handoff_;
    vantora::speech::VoiceTable voiceTable_;
    std::shared_ptr<DiagnosticLogger> logger_;
    std::unique_ptr<LinuxWindow> window_;
    // Outlives the provider clients and the speech worker, whose threads call it.
    vantora::platform::linux::LinuxLoopWake wake_;
    bool rendererCreated_ = false;
    std::unique_ptr<vantora::platform::linux::GlTextureFactory> textures_;
    IconAtlas darkAtlas_;
    IconAtlas lightAtlas_;
    ImGuiContext* imgui_ = nullptr;
    ViewFonts fonts_;
    std::unique_ptr<ShellProviders> providers_;
    std::unique_ptr<ShellLoop> loop_;
    std::unique_ptr<MainWindowView> view_;
    BackdropBlurPass blur_;
    bool backendsInitialized_ = false;
    std::unique_ptr<vantora::speech::SpeechService> speech_;
    vantora::platform::linux::KeyboardHookState keyboardHook_;
    bool hookInstalled_ = false;
    bool displayLost_ = false;
    FrameContext frame_;
};

int Application::Run(std::span<char* const> arguments) {
    vantora::platform::linux::QuitOnHangUp();
    const int startResult = StartUp(arguments);
    if (startResult >= 0) {
        return startResult;
    }
    return Shutdown(MainLoop());
}

// A process started by the browser: hands the callback to the running instance and ends; no window, no
// lock, no log. 0 only when the running instance acknowledged it.
int Application::HandOffCallback() {
    vantora::broker::sensitive::SensitiveString url;
    const bool built = BuildCallbackUrl(callback_.provider, callback_.query, url) == CallbackUrlBuildStatus::Built;
    callback_.Clear();
    if (!built) {
        return 1;
    }
    const HandoffSendResult sent = vantora::platform::linux::LinuxHandoffClient(dependencies_.handoff).Send(url);
    url.Reset();
    return sent == HandoffSendResult::Delivered ? 0 : 1;
}

// Returns -1 when the main loop is to run, otherwise the exit code.
int Application::StartUp(std::span<char* const> arguments) {
    if (arguments.empty()) {
        return 1;
    }
    switch (ParseCommandLine(arguments, callback_)) {
    case CommandLineAction::NormalStart:
        break;
    case CommandLineAction::HandOffCallback:
        return HandOffCallback();
    default:
        return 1;
    }

    auto locks = vantora::platform::linux::LinuxInstanceLocks::DefaultDependencies();
    if (!dependencies_.instanceLockFolder.empty()) {
        locks.resolveFolder = [folder = dependencies_.instanceLockFolder](std::string& out) {
            out = folder;
            return true;
        };
    }
    instanceLock_ = std::make_unique<SingleInstanceLock>(
        "", SingleInstanceLock::Dependencies{std::make_shared<vantora::platform::linux::LinuxInstanceLocks>(locks)});
    switch (instanceLock_->Acquire()) {
    case InstanceLockResult::Acquired:
        break;
    case InstanceLockResult::AnotherInstanceRuns:
        Release();
        return 0;
    case InstanceLockResult::AnotherInstanceStillQuitting:
        return Fail("Vantora Ticker is still closing from before. Start it again in a moment.");
    default:
        return Fail("The application instance lock could not be created securely.");
    }

    // The server side exists from here on; a sign-in starts it.
    handoff_ = vantora::platform::linux::CreateLinuxBrowserAuthorizationHandoff(dependencies_.handoff);
    if (dependencies_.removeObsoleteAuthorization &&
        !dependencies_.removeObsoleteAuthorization(obsoleteAuthorizationNote_)) {
        // No log exists yet: the reason goes to standard error beside the message.
        std::fprintf(stderr, "%s\n", obsoleteAuthorizationNote_.c_str());
        return Fail(ObsoleteAuthorizationFailureText);
    }

    if (vantora::platform::linux::EnumerateEspeakVoices(voiceTable_) != vantora::platform::linux::VoiceTableStored) {
        return Fail("The installed speech voices could not be read.");
    }
    if (dependencies_.kokoroFolder.empty()) {
        dependencies_.kokoroFolder = vantora::platform::linux::KokoroBaseDirectory();
    }
    if (dependencies_.kokoroProbeProgram.empty()) {
        dependencies_.kokoroProbeProgram = vantora::platform::linux::KokoroProbeProgram();
    }
    std::string kokoroRefusal;
    if (vantora::platform::linux::KokoroFilesPresentIn(dependencies_.kokoroFolder)) {
        kokoroRefusal = vantora::platform::linux::KokoroRuntimeRefusal(dependencies_.kokoroFolder);
        if (kokoroRefusal.empty()) {
            vantora::speech::AppendKokoroVoices(voiceTable_);
        }
    }
    std::vector<vantora::speech::VoiceTableEntry> voices(voiceTable_.entries.begin(),
                                                         voiceTable_.entries.begin() + voiceTable_.count);
    if (!kokoroRefusal.empty()) {
        // Listed so the user sees why the Kokoro voices are missing. Its id is in no voice table, so
        // choosing it says nothing rather than calling a runtime that could crash.
        voices.push_back({"kokoro:unavailable", "Kokoro voices unavailable: " + kokoroRefusal});
    }

    logger_ = std::make_shared<DiagnosticLogger>();

    switch (LinuxWindow::Create(window_, [this] { ReachStartUpStep("video"); })) {
    case LinuxWindow::CreateResult::Created:
        break;
    case LinuxWindow::CreateResult::NoDisplay:
        return Fail(
            "No graphical display is available. Start Vantora Ticker from a desktop session, where "
            "DISPLAY or WAYLAND_DISPLAY is set.");
    case LinuxWindow::CreateResult::VideoUnavailable:
        return Fail("The application window system could not be initialized.");
    case LinuxWindow::CreateResult::NotCentered:
        return Fail("The application window could not be centered.");
    default:
        return Fail("The application window could not be created.");
    }
    ReachStartUpStep("window");
    // Without a wake event the loop falls back to polling.
    wake_.Register();
    {
        const auto icon = DecodePngImage(ApplicationIconPng());
        if (!icon || !window_->SetIcon(icon->width, icon->height, icon->pixels)) {
            return Fail("The application icon could not be loaded.");
        }
    }
    if (!window_->CreateRenderer()) {
        return Fail("The OpenGL renderer could not be initialized.");
    }
    rendererCreated_ = true;
    ReachStartUpStep("renderer");

    textures_ = std::make_unique<vantora::platform::linux::GlTextureFactory>();
    if (!LoadIconAtlas(darkAtlas_, textures_.get(), DarkIconSheetPng()) ||
        !LoadIconAtlas(lightAtlas_, textures_.get(), LightIconSheetPng())) {
        return Fail("The user interface icon atlases could not be loaded.");
    }

    IMGUI_CHECKVERSION();
    // Every block Dear ImGui frees is zeroed first: its buffers may have held a typed secret.
    InstallWipingImGuiAllocator();
    imgui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    const auto fontFiles = LocateOpenSansFonts();
    if (!fontFiles || !fonts_.Build(*io.Fonts, *fontFiles, 1.0f)) {
        return Fail("The required Open Sans fonts could not be loaded.");
    }

    ApplicationSettings settings;
    if (LoadSettings(settings, *dependencies_.settingsFiles) == SettingsFileInvalid) {
        return Fail("The saved application settings are invalid or inaccessible.");
    }
    if (dependencies_.prepareSettings) {
        dependencies_.prepareSettings(settings);
    }
    if (!ApplyTitleBarTheme(*window_, settings.theme)) {
        return Fail("The title bar theme could not be applied.");
    }
    if (settings.loggingEnabled) {
        std::string error;
        if (logger_->EnableLogging(error)) {
            settings.loggingActive = true;
            settings.loggingStatusText = logger_->CurrentFileName();
        } else {
            settings.loggingEnabled = false;
            settings.loggingStatusText = std::move(error);
        }
    }

    if (!obsoleteAuthorizationNote_.empty()) {
        logger_->Write({vantora::diagnostics::DiagnosticLevel::Warning,
                        "shell",
                        "obsolete_authorization",
                        {},
                        {},
                        obsoleteAuthorizationNote_});
        obsoleteAuthorizationNote_.clear();
    }
    providers_ = dependencies_.createProviders(logger_, wake_.Notifier());
    ShellLoopDependencies loopDependencies;
    loopDependencies.window = window_.get();
    loopDependencies.settingsFiles = dependencies_.settingsFiles.get();
    loopDependencies.logger = logger_.get();
    loopDependencies.voices = &voiceTable_;
    loopDependencies.providers = providers_.get();
    loopDependencies.handoff = handoff_.get();
    loopDependencies.wake = wake_.Notifier();
    loop_ = std::make_unique<ShellLoop>(loopDependencies);
    loop_->ConstructInitialProvider(settings);

    const bool placementFromFile = settings.placementLoaded;
    if (!placementFromFile) {
        if (!CaptureWindowPlacement(*window_, settings.currentBounds)) {
            return Fail("The initial window placement could not be captured.");
        }
        settings.fullViewBounds = settings.currentBounds;
        settings.placementLoaded = true;
    }
    frame_.rememberedTheme = settings.theme;

    view_ =
        std::make_unique<MainWindowView>(fonts_, ViewsOf(darkAtlas_, lightAtlas_), std::move(settings),
                                         std::move(voices), BackdropBlurCallback, static_cast<BackdropBlur*>(&blur_));
    loop_->InitializeView(*view_);
    SetDpiScale(*view_, static_cast<float>(window_->Dpi()) / 96.0f);
    ReachStartUpStep("views");

    if (!InitializeImGuiBackends(window_->Handle(), window_->GlContext())) {
        return Fail("The user interface renderer could not be initialized.");
    }
    backendsInitialized_ = true;
    // Our own clipboard functions keep no unwiped copy of a pasted secret; the SDL backend's
    // initialisation sets its own, so these go in after it.
    io.GetClipboardTextFn = vantora::platform::linux::LinuxClipboardGetText;
    io.SetClipboardTextFn = vantora::platform::linux::LinuxClipboardSetText;
    io.ClipboardUserData = nullptr;
    SetClipboardCopyWipe(vantora::platform::linux::WipeLinuxClipboardCopy);
    if (!vantora::platform::linux::InitializeBackdropBlur(blur_)) {
        return Fail("The disclaimer blur renderer could not be initialized.");
    }

    {
        const ApplicationSettings& current = view_->Settings();
        WindowPlacementRequest request;
        request.alwaysOnTop = current.alwaysOnTop;
        if (placementFromFile) {
            WindowBounds geometry = current.currentBounds;
            if (current.viewMode == ViewMode::Strip) {
                const auto strip = ComputeStripWindowSize(*window_, current.uiScalePercent, 0);
                if (!strip) {
                    return Fail("The Strip window size could not be restored.");
                }
                geometry.width = std::max(geometry.width, strip->width);
                geometry.height = strip->height;
                geometry.maximized = false;
            }
            request.geometry = geometry;
        }
        if (!ApplyWindowPlacement(*window_, request, false) ||
            (placementFromFile && current.viewMode == ViewMode::Strip &&
             !ApplyStripWindowSize(*window_, current.uiScalePercent)) ||
            !ApplyViewSizeLimits(*window_, current.viewMode, current.uiScalePercent)) {
            return Fail("The saved window settings could not be applied.");
        }
    }

    std::shared_ptr<vantora::platform::linux::AudioOutput> audioOutput =
        dependencies_.createAudioOutput ? dependencies_.createAudioOutput()
                                        : std::make_shared<vantora::platform::linux::SdlAudioOutput>();
    auto speechDependencies = LinuxSpeechServiceDependencies(std::move(audioOutput), dependencies_.kokoroFolder,
                                                             dependencies_.kokoroProbeProgram);
    speechDependencies.failed = wake_.Notifier();
    speechDependencies.voiceFailed = wake_.Notifier();
    speechDependencies.sink = logger_;
    speech_ = std::make_unique<vantora::speech::SpeechService>(std::move(speechDependencies));
    if (!speech_->Start()) {
        return Fail("The speech engine could not be initialized.");
    }
    loop_->SetSpeechService(speech_.get());
    loop_->UpdateSpeechRequests();

    ReachStartUpStep("keyboard");
    // A global key wakes the loop as a publication does.
    if (vantora::platform::linux::HotkeyEventType() == 0 ||
        !vantora::platform::linux::InstallKeyboardHook(
            keyboardHook_, [post = vantora::platform::linux::SdlHotkeyPoster(), this](std::int32_t code) {
                post(code);
                wake_.Wake();
            })) {
        return Fail("The global keyboard controls could not be initialized.");
    }
    hookInstalled_ = true;

    frame_.view = view_.get();
    frame_.blur = &blur_;
    frame_.fonts = &fonts_;
    frame_.logger = logger_.get();
    window_->Show(placementFromFile && view_->Settings().currentBounds.maximized);
    ReachStartUpStep("shown");
    return -1;
}

bool Application::HandleEvent(const SDL_Event& event, int& exitCode) {
    if (event.type == SDL_QUIT) {
        exitCode = 0;
        return false;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
        exitCode = 0;
        return false;
    }
    if (event.type == vantora::platform::linux::HotkeyEventType() && event.type != 0) {
        if (!HandleHotkey(event.user.code)) {
            exitCode = 1;
            return false;
        }
        return true;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_MAXIMIZED && view_ &&
        VetoStripMaximize(*view_)) {
        // The strip view never maximizes; the next frame returns to the full view.
        window_->Restore();
    }
    window_->HandleEvent(event);
    ProcessImGuiEvent(event);
    return true;
}

// The global keys, handled before Dear ImGui sees anything. False when the placement could not
// be captured, which ends the program.
bool Application::HandleHotkey(std::int32_t code) {
    if (code == vantora::platform::linux::HotkeyEscape) {
        if (speech_) {
            speech_->CancelAll();
        }
        SwitchAudioOffByEscape(*view_);
        MergeUiCommands(frame_.pending, TakeRequests(*view_));
        return true;
    }
    const auto hotkey = vantora::platform::linux::DecodeHotkey(code);
    if (!hotkey || !AreDisclosuresAccepted(view_->Settings())) {
        return true;
    }
    WindowBounds placement = CaptureFallback;
    // A key may come before the first frame or while the window is minimized: the strip size is
    // computed here rather than taken from the last frame.
    const auto strip = ComputeStripWindowSize(*window_, view_->Settings().uiScalePercent, 0);
    if (!CaptureWindowPlacement(*window_, placement) || !strip) {
        return false;
    }
    SetStripSize(*view_, strip->width, strip->height);
    const auto slot = static_cast<std::uint64_t>(hotkey->slot);
    if (hotkey->store) {
        OnStoreProfileHotkey(*view_, slot, placement);
    } else {
        OnLoadProfileHotkey(*view_, slot, placement);
    }
    MergeUiCommands(frame_.pending, TakeRequests(*view_));
    return true;
}

int Application::MainLoop() {
    int exitCode = 0;
    FramePacing pacing(dependencies_.idleHeartbeat);
    InputBatch batch;
    for (;;) {
        // SDL reads the window's queued events with calls of their own, whose failed answers on a lost
        // connection it does not check: nothing more is read from it once it is lost.
        if (window_->DisplayLost()) {
            return EndOnDisplayLoss();
        }
        bool running = true;
        bool activity = false;
        SDL_Event event;
        // A batch that ends early is followed by a frame (it read input), and the rest is read after it.
        batch.Begin();
        while (PeekEvent(event) && batch.Admits(BatchEventOf(event))) {
            SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
            // A provider or the speech worker woke the loop; what they changed is collected below.
            if (wake_.Take(event)) {
                continue;
            }
            // The X event behind SDL's next one (a press's server time) asks for no frame of its own.
            if (event.type == SDL_SYSWMEVENT) {
                ProcessImGuiEvent(event);
                continue;
            }
            activity = true;
            if (!HandleEvent(event, exitCode)) {
                running = false;
            }
        }
        if (!running) {
            return exitCode;
        }
        if (window_->DisplayLost()) {
            return EndOnDisplayLoss();
        }

        loop_->PollLogFailure();
        if (loop_->PollKeyringResults()) {
            activity = true;
        }
        if (loop_->PollSchwabSignIn()) {
            activity = true;
        }
        if (loop_->PollProviders()) {
            pacing.NoteData();
        }
        if (loop_->PollVoiceFailure()) {
            activity = true;
        }
        pacing.NoteChangeAt(NextStatusLineChange(*view_, pacing.LastDrawn()));
        // The passes after a Tab press read nothing and still draw: the text they hold back waits for
        // those frames.
        if (activity || batch.Holding()) {
            pacing.NoteActivity();
        }

        const auto now = FramePacing::Clock::now();
        const bool minimized = window_->IsMinimized();
        bool drawn = false;
        if (!minimized && pacing.ShouldDraw(now, ImGui::GetIO().WantTextInput)) {
            if (!RenderFrame(*window_, frame_)) {
                return 1;
            }
            pacing.NoteDrawn(now);
            if (ImGuiFadeInProgress()) {
                pacing.NoteActivity();
            }
            drawn = true;
            if (dependencies_.framePresented) {
                dependencies_.framePresented();
            }
        }

        UiCommands commands = std::exchange(frame_.pending, UiCommands{});
        if (!IsCommandsEmpty(commands)) {
            pacing.NoteActivity();
        }
        if (!loop_->CarryOut(std::move(commands))) {
            return 1;
        }
        if (!loop_->UpdateSpeechRequests()) {
            return 1;
        }

        // Sleep until input, a wake or the next frame that is due. A minimized window draws
        // nothing and waits a tenth of a second at most, as it always did.
        if (minimized) {
            window_->WaitForEvents(MinimizedWait, wake_.Descriptor());
        } else if (!drawn) {
            auto wait = pacing.WaitBeforeNextFrame(FramePacing::Clock::now(), ImGui::GetIO().WantTextInput);
            if (!wake_.Registered() || loop_->IsSchwabSignInWaiting()) {
                wait = std::min(wait, PollingWait);
            }
            if (wait.count() > 0) {
                window_->WaitForEvents(static_cast<int>(std::min(wait, pacing.HeartbeatInterval()).count()),
                                       wake_.Descriptor());
            }
        }
    }
}

// The X server went away (ended, restarted, or a forwarded session dropped): nothing more can be shown, but
// the settings are saved as at a quit, and the program ends as failed.
int Application::EndOnDisplayLoss() {
    displayLost_ = true;
    vantora::platform::linux::StartHardEnd(vantora::platform::linux::DisplayLossEndSeconds);
    constexpr std::string_view text = vantora::platform::linux::DisplayLostText;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    if (logger_) {
        logger_->Write({vantora::diagnostics::DiagnosticLevel::Error, "shell", "display_lost", {}, {}, text});
    }
    return 1;
}

// Before the first frame: the same message and end, with the settings saved once they are loaded.
int Application::EndStartUpOnDisplayLoss() {
    const int exitCode = EndOnDisplayLoss();
    if (view_ && loop_) {
        return Shutdown(exitCode);
    }
    Release();
    return exitCode;
}

int Application::Shutdown(int exitCode) {
    using vantora::platform::linux::NoteQuitProgress;
    vantora::platform::linux::StartQuitBound(QuitStepBoundSeconds);
    // A move or resize read in the quit's own pass reaches no frame: the save takes it from here, while the
    // window still stands where the user left it.
    loop_->TakeWindowPlacementAtQuit(frame_.pending);
    // What follows may wait on the keyring; the window, whose values stop updating now, goes first.
    window_->Hide();
    NoteQuitProgress();
    // After a display loss the end comes within a bound of wall time, however busy the machine: the settings go
    // before anything that may wait.
    bool settingsSaved = true;
    const auto saveSettings = [&](bool speechFailed) {
        if ((exitCode == 0 || displayLost_ || speechFailed) && AreDisclosuresAccepted(view_->Settings())) {
            settingsSaved = loop_->SaveSettingsNow();
            if (!settingsSaved) {
                exitCode = 1;
            }
        }
    };
    if (displayLost_) {
        saveSettings(false);
    }
    // No token refresh starts from here on: the new refresh token Schwab may issue in its answer would have
    // to be saved while the quit waits on the user or the keyring.
    loop_->StopProviders();
    NoteQuitProgress();
    if (providers_ && providers_->keyring) {
        providers_->keyring->Quitting(KeyringBoundAtQuit);
    }
    // A start from here on waits for this process to end rather than giving way to it.
    instanceLock_->Quitting();
    if (dependencies_.loopEnded) {
        dependencies_.loopEnded(view_->Settings());
    }
    const bool speechFailed = speech_ && speech_->HasFailed();
    loop_->SetSpeechService(nullptr);
    if (speech_) {
        speech_->Stop();
    }
    NoteQuitProgress();
    // Saved before any box of the quit asks the user: an end with a box unanswered keeps them. A stopped speech
    // engine leaves the settings sound.
    if (!displayLost_) {
        saveSettings(speechFailed);
    }
    NoteQuitProgress();
    if (!loop_->FinishSchwabAtShutdown()) {
        exitCode = 1;
    }
    NoteQuitProgress();
    if (logger_) {
        logger_->DisableLogging();
    }
    if (hookInstalled_) {
        vantora::platform::linux::UninstallKeyboardHook(keyboardHook_);
        hookInstalled_ = false;
    }
    WipeSecretForms(*view_);
    {
        // Last, so the keyring's bound and the providers' ends never wait on the user's answer.
        const vantora::platform::linux::QuitBoundPause waitingForTheUser;
        if (speechFailed) {
            ShowFatalError(*dependencies_.messageBox, vantora::speech::SpeechEngineStoppedText);
        }
        if (!settingsSaved) {
            ShowFatalError(*dependencies_.messageBox,
                           "The application settings could not be saved in " + loop_->SettingsFolder() + ".");
        }
    }
    Release();
    return exitCode;
}

// Each release is a step of a quit's bound.
void Application::Release() {
    using vantora::platform::linux::NoteQuitProgress;
    if (hookInstalled_) {
        vantora::platform::linux::UninstallKeyboardHook(keyboardHook_);
        hookInstalled_ = false;
    }
    if (speech_) {
        speech_->Stop();
        speech_.reset();
        NoteQuitProgress();
    }
    if (loop_) {
        loop_->StopProviders();
        NoteQuitProgress();
    }
    frame_ = FrameContext{};
    blur_.Release();
    vantora::platform::linux::WipeLinuxClipboardCopy();
    if (backendsInitialized_) {
        ShutdownImGuiBackends();
        backendsInitialized_ = false;
        imgui_ = nullptr;
    }
    NoteQuitProgress();
    view_.reset();
    loop_.reset();
    NoteQuitProgress();
    providers_.reset();
    handoff_.reset();
    NoteQuitProgress();
    if (imgui_ != nullptr) {
        ImGui::DestroyContext(imgui_);
        imgui_ = nullptr;
    }
    darkAtlas_.Release();
    lightAtlas_.Release();
    textures_.reset();
    if (window_ && rendererCreated_) {
        window_->ReleaseRenderer();
        rendererCreated_ = false;
    }
    NoteQuitProgress();
    window_.reset();
    NoteQuitProgress();
    if (logger_) {
        logger_->DisableLogging();
        logger_.reset();
    }
    handoff_.reset();
    if (instanceLock_) {
        instanceLock_->Release();
        instanceLock_.reset();
    }
    callback_.Clear();
}

}  // namespace

int RunApplication(std::span<char* const> arguments, ApplicationDependencies dependencies) {
    Application application(std::move(dependencies));
    return application.Run(arguments);
}
