#include "ProgramHarness.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.

#include <functional>
#include <regex>

namespace {

using namespace program_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* EngineStoppedText =
    "The selected speech engine stopped unexpectedly. Check the installed voice files and audio device.";

// A voice folder of links to the Kokoro test voice (the real runtime with a stand-in model), so one
// file can be broken without touching the shared folder.
fs::path LinkTestVoice(const fs::path& folder) {
    const fs::path source = KOKORO_TEST_VOICE;
    fs::create_directories(folder / "model");
    fs::create_directory_symlink(source / "runtime", folder / "runtime");
    for (const fs::directory_entry& entry : fs::directory_iterator(source / "model")) {
        const fs::path target = folder / "model" / entry.path().filename();
        if (entry.is_directory()) {
            fs::create_directory_symlink(entry.path(), target);
        } else {
            fs::create_symlink(entry.path(), target);
        }
    }
    return folder;
}

std::string ReadLogs(const fs::path& home) {
    const fs::path logs = home / "state" / "Vantora" / "VantoraTicker" / "logs";
    std::string text;
    if (fs::exists(logs)) {
        for (const fs::directory_entry& file : fs::directory_iterator(logs)) {
            std::ifstream in(file.path());
            std::stringstream content;
            content << in.rdbuf();
            text += content.str();
        }
    }
    return text;
}

// Samples the system voice (espeak-ng, 22050 Hz) handed to SDL's output; Kokoro speaks at 24000 Hz.
std::size_t SystemVoiceSamples(const std::string& log) {
    static const std::regex played("audio played: 22050 Hz, ([0-9]+) samples");
    std::size_t samples = 0;
    for (auto match = std::sregex_iterator(log.begin(), log.end(), played); match != std::sregex_iterator(); ++match) {
        samples += std::stoul((*match)[1].str());
    }
    return samples;
}

struct BrokenVoice {
    const char* what;
    // Breaks the linked voice folder; returns the probe program to check it with.
    std::function<fs::path(const fs::path& folder)> arrange;
    const char* reason;  // what the user is told besides the engine text
};

using VoiceFallbackTest = ProgramTest;

// A saved Kokoro voice that cannot speak used to end every start 0.2 s in, with the choice still
// saved: the user was locked out. Now the system voice takes over and the reason is shown and logged.
TEST_F(VoiceFallbackTest, AKokoroVoiceThatCannotSpeakFallsBackToTheSystemVoiceAndTheProgramGoesOn) {
    const BrokenVoice cases[] = {
        {"truncated model",
         [](const fs::path& folder) {
             const fs::path model = folder / "model" / "model.onnx";
             const fs::path original = fs::read_symlink(model);
             fs::remove(model);
             fs::copy_file(original, model);
             fs::resize_file(model, fs::file_size(model) / 2);
             return fs::path(KOKORO_PROBE_PROGRAM);
         },
         "Protobuf parsing failed"},
        {"missing probe program", [](const fs::path& folder) { return folder.parent_path() / "no-probe-here"; },
         "could not be started: No such file or directory."},
    };
    for (const BrokenVoice& c : cases) {
        SCOPED_TRACE(c.what);
        vantora::testing::TemporaryFolder caseHome;
        const fs::path folder = LinkTestVoice(caseHome.Path() / "kokoro");
        const fs::path probe = c.arrange(folder);

        ProgramRun run(caseHome.Path());
        ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
        settings.voiceId = "kokoro:af_heart";
        settings.loggingEnabled = true;
        settings.spokenFields[0].speak = true;  // Last
        WriteSettings(run.SettingsPath(), settings);
        const std::vector<std::string> options = {"--fixture-quotes",   "AAPL",           "--kokoro-folder",
                                                  folder.string(),      "--kokoro-probe", probe.string(),
                                                  "--print-shown-texts"};
        run.Start(options);

        // The panel shows the engine text with the reason.
        const std::string shown = std::string("shown: ") + EngineStoppedText + " ";
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string log = run.Stderr();
                const auto at = log.find(shown);
                return at != std::string::npos && log.find(c.reason, at) < log.find('\n', at);
            },
            60s))
            << run.Stderr();
        // The next pass is spoken by the system voice, and the program is still there.
        ASSERT_TRUE(WaitUntil([&] { return SystemVoiceSamples(run.Stderr()) > 11025; }, 60s)) << run.Stderr();
        EXPECT_FALSE(run.Wait(0ms)) << run.Stderr();
        EXPECT_TRUE(WaitUntil([&] { return ReadLogs(caseHome.Path()).find(c.reason) != std::string::npos; }, 10s))
            << ReadLogs(caseHome.Path());
        // The fallback is saved, so no later start meets the broken voice again.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const auto saved = ReadSavedSettings(run.SettingsPath());
                return saved && saved->voiceId.empty();
            },
            10s));
        ASSERT_EQ(run.Quit(), 0) << run.Stderr();
        EXPECT_EQ(run.Stderr().find("error box"), std::string::npos) << run.Stderr();

        run.Start(options);
        std::string title;
        ASSERT_TRUE(WaitForWindow(run.Pid(), title, 60s)) << run.Stderr();
        ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
        ASSERT_TRUE(WaitUntil([&] { return SystemVoiceSamples(run.Stderr()) > 11025; }, 60s)) << run.Stderr();
        EXPECT_EQ(run.Quit(), 0) << run.Stderr();
    }
}

}  // namespace
