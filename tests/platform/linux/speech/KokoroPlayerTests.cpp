/*
 * Drives KokoroSpeechPlayer against a fake sherpa-onnx library, which renders a 200 Hz tone at
 * 24000 Hz instead of speech and logs each create and generate call. VoiceFolder builds a
 * temporary voice folder holding the fake runtime and reads back the log from the same library
 * object the player loaded, so the tests can check both the configuration and the text the player
 * sent. Audio goes to a CaptureAudioOutput, whose hold, stall and sample counters show playback,
 * cut-offs and stops. Words in the spoken text (broken, noise, slow, wrong rate) and the model
 * file's content (exit, hang) trigger the fake's failure modes. Further tests exercise the engine
 * probe, version refusal and file presence directly.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/speech/CaptureAudioOutput.h"
#include "platform/linux/speech/KokoroEngineProbe.h"
#include "platform/linux/speech/KokoroFiles.h"
#include "platform/linux/speech/KokoroRuntime.h"
#include "platform/linux/speech/KokoroSpeechPlayer.h"
#include "speech/NumberWords.h"
#include "speech/VoiceCompletion.h"
#include "support/FakeKokoroFolder.h"
#include "support/TemporaryFolder.h"
#include "support/WaitFor.h"

namespace vantora::platform::linux {
namespace {

using speech::SpeechCompletion;
using speech::SpeechSegment;
using testing::CaptureAudioOutput;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::WaitForCompletion;
using testing::WaitReadable;

// A voice folder in a temporary directory with the fake runtime and empty model files.
class VoiceFolder {
public:
    VoiceFolder() { testing::FillFakeKokoroFolder(Base(), FAKE_SHERPA_LIBRARY, FAKE_ONNXRUNTIME_LIBRARY); }
    const fs::path& Base() const { return temporary_.Path(); }

    // The log of the library the player loaded (the same object, so the same log).
    std::string Log() const {
        // RTLD_NOLOAD returns null unless the player has already loaded this library, so reading
        // the log never loads a fresh copy; before the player loads it, the log comes back empty.
        void* library = ::dlopen((Base() / KokoroRuntimeLibrary).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (library == nullptr) {
            return {};
        }
        const auto log = reinterpret_cast<std::size_t (*)(char*, std::size_t)>(::dlsym(library, "FakeSherpaLog"));
        std::string text;
        if (log != nullptr) {
            // With size 0, FakeSherpaLog copies nothing and returns the log's length, which sizes
            // the buffer with one extra byte for the terminator.
            text.resize(log(nullptr, 0) + 1);
            const std::size_t length = log(text.data(), text.size());
            // The log may grow between the two calls, so the returned length can be larger than
            // what was copied; for a 40-byte buffer and a log grown to 50, min keeps 40 bytes.
            text.resize(std::min(length, text.size() - 1));
        }
        ::dlclose(library);
        return text;
    }
    // The log keeps growing for as long as the library stays loaded, so a prefix such as
    // "generate" returns every such call made so far, not only the latest one.
    std::vector<std::string> Lines(std::string_view prefix) const {
        std::vector<std::string> lines;
        std::istringstream stream(Log());
        for (std::string line; std::getline(stream, line);) {
            if (line.starts_with(prefix)) {
                lines.push_back(line);
            }
        }
        return lines;
    }

private:
    testing::TemporaryFolder temporary_;
};

struct KokoroPlayerTest : ::testing::Test {
    std::unique_ptr<KokoroSpeechPlayer> MakePlayer(bool realTime = false) {
        // A new capture is made on each call and handed to the player, so the output member always
        // belongs to the most recent player.
        output = std::make_shared<CaptureAudioOutput>(realTime);
        return KokoroSpeechPlayer::Create({output, folder.Base(), &speech::NormalizeKokoroText, KOKORO_PROBE_PROGRAM});
    }
    VoiceFolder folder;
    std::shared_ptr<CaptureAudioOutput> output;
};

TEST_F(KokoroPlayerTest, LoadsTheRuntimeWithItsConfigurationAndPlaysThroughTheSharedOutput) {
    auto player = MakePlayer();
    ASSERT_NE(player, nullptr);
    // The second argument shows up as sid in the log; false turns the pitch cue off, so both
    // segments go into one generate call joined by a comma.
    ASSERT_TRUE(player->Speak({{"A A P L", 0}, {"Last 187 point 25", 1}}, 3, false));
    ASSERT_EQ(WaitForCompletion(*player, 60s), SpeechCompletion::Finished);

    const std::string base = folder.Base().string();
    EXPECT_THAT(folder.Lines("create"),
                ::testing::ElementsAre("create threads=2 provider=cpu model=" + base +
                                       "/model/model.onnx voices=" + base + "/model/voices.bin tokens=" + base +
                                       "/model/tokens.txt lexicon=" + base + "/model/lexicon-us-en.txt data=" + base +
                                       "/model/espeak-ng-data length=1 sentences=1 silence=1"));
    // Pitch cue off: one group, spelled out, at speed 1.2.
    EXPECT_THAT(folder.Lines("generate"),
                ::testing::ElementsAre("generate sid=3 speed=1.2000 silence=1 text=eh eh P L, Last one hundred eighty "
                                       "seven point twenty five"));
    EXPECT_EQ(output->SampleRate(), 24000);
    // The fake's tone is 200 Hz, so the estimate checks that the samples reach the output without
    // their pitch being changed.
    EXPECT_NEAR(testing::EstimateFundamentalFrequency(output->Samples(), 24000), 200.0, 5.0);
    EXPECT_FALSE(player->HasFailed());
    EXPECT_EQ(player->FailureText(), "");
}

TEST_F(KokoroPlayerTest, GroupsEqualPitchAndShiftsByHalfAnOctaveWithoutChangingLength) {
    auto player = MakePlayer();
    ASSERT_NE(player, nullptr);
    // Each phrase alone, so the pitch and length of every level can be measured.
    const std::vector<SpeechSegment> levels[] = {{{"Last 5", 0}}, {{"Last 5", 1}}, {{"Last 5", -1}}};
    double frequency[3] = {};
    std::size_t length[3] = {};
    for (int i = 0; i < 3; ++i) {
        // With the cue on, each single-segment phrase is generated and played alone, so each
        // level's pitch and length can be read from that utterance's samples.
        ASSERT_TRUE(player->Speak(levels[i], 16, true));
        ASSERT_EQ(WaitForCompletion(*player, 60s), SpeechCompletion::Finished);
        frequency[i] = testing::EstimateFundamentalFrequency(output->Samples(), 24000);
        length[i] = output->Samples().size();
    }
    EXPECT_NEAR(frequency[0], 200.0, 5.0);
    // The rise is expected at about 283 Hz, with a wider tolerance of 8 Hz than the 5 Hz used for
    // the other two levels.
    EXPECT_NEAR(frequency[1], 200.0 * std::sqrt(2.0), 8.0);
    EXPECT_NEAR(frequency[2], 200.0 / std::sqrt(2.0), 5.0);
    // The fake writes phrase length × 240 × 1.2 / speed samples: "Last five" gives 2160 at speed
    // 1.2, and about 3055 at the cued speed. The played length must still match 2160 to within 2
    // samples.
    EXPECT_NEAR(static_cast<double>(length[1]), static_cast<double>(length[0]), 2.0);
    EXPECT_NEAR(static_cast<double>(length[2]), static_cast<double>(length[0]), 2.0);

    ASSERT_TRUE(player->Speak({{"Last 5", 0}, {"High 6", 1}, {"Low 7", 1}, {"Bid 8", 0}}, 16, true));
    ASSERT_EQ(WaitForCompletion(*player, 60s), SpeechCompletion::Finished);
    const auto generated = folder.Lines("generate");
    // The log still holds the three calls from the loop above, so only its last three lines belong
    // to this utterance.
    ASSERT_GE(generated.size(), 3u);
    // Neighbouring segments with equal direction are merged into one call. The raised group is
    // generated at 0.8485, which is 1.2 / √2.
    EXPECT_THAT(std::vector<std::string>(generated.end() - 3, generated.end()),
                ::testing::ElementsAre("generate sid=16 speed=1.2000 silence=1 text=Last five",
                                       "generate sid=16 speed=0.8485 silence=1 text=High six, Low seven",
                                       "generate sid=16 speed=1.2000 silence=1 text=Bid eight"));
}

TEST_F(KokoroPlayerTest, RefusesWhatItCannotSpeak) {
    auto player = MakePlayer();
    ASSERT_NE(player, nullptr);
    // Neither refusal starts anything or marks the player failed, and with nothing in flight
    // TakeCompletion reads Finished.
    EXPECT_FALSE(player->Speak({}, 3, false));
    EXPECT_FALSE(player->Speak({{"Last 5", 0}}, 4, false));
    EXPECT_EQ(player->TakeCompletion(), SpeechCompletion::Finished);
    EXPECT_FALSE(player->HasFailed());
}

// breakFolder may be empty, in which case the folder is left whole and the failure comes from the
// spoken text alone.
struct FailureCase {
    const char* what;
    const char* text;
    std::function<void(const fs::path&)> breakFolder;
    const char* failure;  // part of the text the user sees
};

void WriteFile(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::trunc) << content;
}

// Every failure leaves the test process running: the runtime's own exits happen in the probe.
TEST(KokoroPlayerFailures, EndSpeechForGoodWithATextAndAreReportedAsCompletion) {
    const FailureCase cases[] = {
        {"missing library", "Last 5", [](const fs::path& base) { fs::remove(base / KokoroRuntimeLibrary); },
         "could not be loaded"},
        {"broken library", "Last 5",
         [](const fs::path& base) { WriteFile(base / KokoroRuntimeLibrary, "not a library"); }, "could not be loaded"},
        {"library without the API", "Last 5",
         [](const fs::path& base) {
             fs::copy_file(base / KokoroOnnxRuntimeLibrary, base / KokoroRuntimeLibrary,
                           fs::copy_options::overwrite_existing);
         },
         "does not report its version"},
        {"release with another layout", "Last 5",
         [](const fs::path& base) {
             fs::copy_file(FAKE_SHERPA_2_LIBRARY, base / KokoroRuntimeLibrary, fs::copy_options::overwrite_existing);
         },
         "version 2.0.3 is not supported"},
        {"engine not created", "Last 5", [](const fs::path& base) { fs::remove(base / KokoroModelFile); },
         "refused the voice files"},
        {"no espeak-ng data", "Last 5", [](const fs::path& base) { fs::remove_all(base / KokoroEspeakDataFolder); },
         "Please check --kokoro-data-dir"},
        {"runtime ends its process", "Last 5", [](const fs::path& base) { WriteFile(base / KokoroModelFile, "exit"); },
         "exit status 255): 'sample_rate' does not exist in the metadata."},
        {"no audio", "broken", nullptr, "no usable audio"},
        {"not finite", "noise", nullptr, "no usable audio"},
        {"wrong sample rate", "wrong rate", nullptr, "no usable audio"},
        {"character above 127", "Caf\xC3\xA9", nullptr, "cannot read"},
    };
    // Each case gets a fresh folder, output and player, because a failure ends that player's
    // speech for good.
    for (const FailureCase& c : cases) {
        VoiceFolder folder;
        if (c.breakFolder) {
            c.breakFolder(folder.Base());
        }
        auto output = std::make_shared<CaptureAudioOutput>();
        auto player =
            KokoroSpeechPlayer::Create({output, folder.Base(), &speech::NormalizeKokoroText, KOKORO_PROBE_PROGRAM});
        ASSERT_NE(player, nullptr);
        // Speak still accepts the request; the failure shows up only later, through the
        // completion.
        ASSERT_TRUE(player->Speak({{c.text, 0}}, 3, false)) << c.what;
        EXPECT_EQ(WaitForCompletion(*player, 60s), SpeechCompletion::Failed) << c.what;
        EXPECT_TRUE(player->HasFailed()) << c.what;
        EXPECT_THAT(player->FailureText(), ::testing::HasSubstr(c.failure)) << c.what;
        // After the failure even a plain phrase is refused.
        EXPECT_FALSE(player->Speak({{"Last 5", 0}}, 3, false)) << c.what;
        // No utterance ever began, so even the cases where the fake did produce samples left
        // nothing on the output.
        EXPECT_EQ(output->Utterances(), 0) << c.what;
    }
}

TEST(KokoroPlayerFailures, AProbeThatHangsIsKilledAfterItsTimeLimit) {
    VoiceFolder folder;
    // A model whose content is "hang" makes the fake sleep five minutes in engine creation, far
    // beyond the 1000 ms limit given to Create.
    WriteFile(folder.Base() / KokoroModelFile, "hang");
    auto output = std::make_shared<CaptureAudioOutput>();
    auto player = KokoroSpeechPlayer::Create(
        {output, folder.Base(), &speech::NormalizeKokoroText, KOKORO_PROBE_PROGRAM, std::chrono::milliseconds(1000)});
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->Speak({{"Last 5", 0}}, 3, false));
    EXPECT_EQ(WaitForCompletion(*player, 60s), SpeechCompletion::Failed);
    EXPECT_THAT(player->FailureText(), ::testing::HasSubstr("took longer than 1 seconds"));
}

// A stalled sound server is no broken voice: it ends the utterance, and the next one is spoken.
TEST_F(KokoroPlayerTest, AStalledOutputEndsTheUtteranceButNotTheVoice) {
    auto player = MakePlayer();
    ASSERT_NE(player, nullptr);
    // Finish then gives up as on a stalled device; the player reports Stalled and records no
    // failure text, unlike the permanent failures above.
    output->StallFinishes(true);
    ASSERT_TRUE(player->Speak({{"Last 5", 0}}, 3, false));
    EXPECT_EQ(WaitForCompletion(*player, 60s), SpeechCompletion::Stalled);
    EXPECT_FALSE(player->HasFailed());
    EXPECT_EQ(player->FailureText(), "");
    output->StallFinishes(false);
    ASSERT_TRUE(player->Speak({{"Bid 8", 0}}, 3, false));
    EXPECT_EQ(WaitForCompletion(*player, 60s), SpeechCompletion::Finished);
}

TEST_F(KokoroPlayerTest, ANewUtteranceCutsOffTheOneThatPlaysWithoutItsCompletion) {
    auto player = MakePlayer();
    ASSERT_NE(player, nullptr);
    output->HoldFinishes();  // the first utterance plays on until it is cut off
    ASSERT_TRUE(player->Speak({{"This phrase plays for more than a second on the device", 0}}, 3, false));
    // One sample is enough to show the first utterance has reached the output; with the hold set,
    // its Finish is still blocked.
    ASSERT_TRUE(output->WaitForSamples(1, 60s));
    ASSERT_TRUE(player->Speak({{"Bid 8", 0}}, 3, false));
    // The cut-off utterance gets no completion, and the new one is still pending.
    EXPECT_EQ(player->TakeCompletion(), SpeechCompletion::Pending);
    // The next one begins while the first would still be playing: it was cut off, not waited for.
    ASSERT_TRUE(output->WaitForUtterances(2, vantora::test::PromptReturn));
    output->ReleaseFinishes();
    EXPECT_EQ(WaitForCompletion(*player, 60s), SpeechCompletion::Finished);
    // The single Stop is the cut-off; the second utterance ended through the release and was not
    // stopped.
    EXPECT_EQ(output->Stops(), 1);
    EXPECT_EQ(output->Utterances(), 2);
}

TEST_F(KokoroPlayerTest, PurgeDuringSynthesisStopsItAndPlaysNothing) {
    auto player = MakePlayer();
    ASSERT_NE(player, nullptr);
    // "slow" makes the fake deliver its audio in 100 chunks 10 ms apart, about a second of
    // synthesis that the purge can interrupt.
    ASSERT_TRUE(player->Speak({{"slow phrase", 0}}, 3, false));
    // A single deadline covers both polling loops, so together they wait at most 10 s.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (folder.Lines("generate").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(player->Purge());
    // The fake logs "stopped" when the progress callback returns 0, so this line shows the purge
    // reached synthesis and ended it.
    while (folder.Lines("stopped").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(folder.Lines("stopped").size(), 1u);
    EXPECT_FALSE(WaitReadable(player->CompletionDescriptor(), 200ms));
    EXPECT_EQ(player->TakeCompletion(), SpeechCompletion::Finished);
    // No utterance began, so none of the synthesised chunks reached the output.
    EXPECT_EQ(output->Utterances(), 0);
    EXPECT_FALSE(player->HasFailed());
}

// The probe runs /bin/sh on a script standing in for the voice folder argument.
TEST(KokoroEngineProbe, InheritsNoDescriptorAndKeepsTheReasonOfACrashOrAQuickExit) {
    testing::TemporaryFolder folder;
    // If this descriptor shows up in the child's /proc fd list, the script exits 3 and the probe
    // cannot report ok.
    const int open = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(open, 0);
    const fs::path inherits = folder.Path() / "inherits.sh";
    WriteFile(inherits, "if [ -e /proc/$$/fd/" + std::to_string(open) + " ]; then echo inherited >&2; exit 3; fi\n");
    const fs::path crashes = folder.Path() / "crashes.sh";
    // The runtime indents its last words.
    WriteFile(crashes, "echo '  what():  about to crash' >&2\nkill -SEGV $$\n");

    // The probe is given no callback here, in this call and in the crash check below.
    const KokoroProbeResult clean = RunKokoroEngineProbe("/bin/sh", inherits, 10s, nullptr);
    EXPECT_TRUE(clean.ok) << clean.failure;
    const KokoroProbeResult crash = RunKokoroEngineProbe("/bin/sh", crashes, 10s, nullptr);
    EXPECT_FALSE(crash.ok);
    // The crash is reported by signal number, and the indented last line appears with its leading
    // spaces trimmed and a full stop added.
    EXPECT_EQ(crash.failure,
              "The Kokoro runtime crashed while loading the voice files (signal 11): what():  about to crash.");
    // The check has read nothing yet when the helper writes its reason and ends; the reap comes next. The
    // reason is still in the text. The check asks whether to give up before each reap, after each read:
    // the first time the helper is held back, the next time it is let go and waited for, without reaping.
    const fs::path go = folder.Path() / "go";
    // The script blocks reading this FIFO, so the test decides when it writes its reason and
    // exits.
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    const fs::path quits = folder.Path() / "quits.sh";
    WriteFile(quits, "read line < '" + go.string() + "'\necho 'Corrupted voices file' >&2\nexit 7\n");
    int asked = 0;
    bool exited = false;
    // The callback returns false each time, so the probe never gives up; the test only counts
    // calls and acts on the second one.
    const KokoroProbeResult quit = RunKokoroEngineProbe("/bin/sh", quits, 10s, [&] {
        if (++asked == 2) {
            // Opening the FIFO for writing waits for the script's read, so the script is running
            // its last lines once this returns.
            std::ofstream(go) << "go\n";
            siginfo_t info{};
            // WNOWAIT waits for the child to exit but leaves it unreaped, so the probe's own reap
            // still collects exit status 7.
            exited = ::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) == 0;
        }
        return false;
    });
    EXPECT_TRUE(exited);
    EXPECT_EQ(quit.failure,
              "The Kokoro runtime ended while loading the voice files (exit status 7): Corrupted voices file.");

    const fs::path missing = folder.Path() / "no-probe-here";
    const KokoroProbeResult absent = RunKokoroEngineProbe(missing, crashes, 10s, nullptr);
    EXPECT_FALSE(absent.ok);
    // The text carries the program path and the system's error message for a file that does not
    // exist.
    EXPECT_EQ(absent.failure, "The Kokoro voice check program " + missing.string() +
                                  " could not be started: No such file or directory.");
    ::close(open);
}

TEST(KokoroRuntimeRefusal, NamesARuntimeOfAnotherReleaseWithoutCallingIt) {
    VoiceFolder declared;
    // The default folder holds the fake at a declared release, which yields an empty refusal text.
    EXPECT_EQ(KokoroRuntimeRefusal(declared.Base()), "");
    // The 2.0.3 stand-in aborts when its engine is created: refusing it must not get that far.
    VoiceFolder newer;
    fs::copy_file(FAKE_SHERPA_2_LIBRARY, newer.Base() / KokoroRuntimeLibrary, fs::copy_options::overwrite_existing);
    EXPECT_EQ(KokoroRuntimeRefusal(newer.Base()),
              "The Kokoro runtime version 2.0.3 is not supported; install sherpa-onnx 1.12.29 to 1.13.8.");
    // The range is inclusive: both ends pass, and the versions just outside them fail below.
    for (const char* version : {"1.12.29", "1.13.0", "1.13.8"}) {
        EXPECT_TRUE(IsDeclaredKokoroRuntimeVersion(version)) << version;
    }
    // Only three numeric parts with nothing appended are accepted, so a two-part number, a suffix,
    // an empty string or an empty part all fail.
    for (const char* version : {"1.12.28", "1.13.9", "2.0.3", "1.13", "1.13.8-rc1", "", "1..8"}) {
        EXPECT_FALSE(IsDeclaredKokoroRuntimeVersion(version)) << version;
    }
}

TEST(KokoroFiles, AreOfferedOnlyWhenEveryFileIsARegularFile) {
    VoiceFolder folder;
    EXPECT_TRUE(KokoroFilesPresentIn(folder.Base()));
    EXPECT_FALSE(KokoroFilesPresentIn({}));
    std::vector<std::string_view> required(KokoroFiles.begin(), KokoroFiles.end());
    required.insert(required.end(), KokoroEspeakDataFiles.begin(), KokoroEspeakDataFiles.end());
    // Each required file is checked two ways: first removed, then replaced by a directory of the
    // same name; either way the folder is not offered.
    for (const std::string_view file : required) {
        VoiceFolder partial;
        fs::remove(partial.Base() / file);
        EXPECT_FALSE(KokoroFilesPresentIn(partial.Base())) << file;
        fs::create_directory(partial.Base() / file);
        EXPECT_FALSE(KokoroFilesPresentIn(partial.Base())) << file;
    }
    // readlink does not terminate its result, so the buffer starts zeroed and one byte is held
    // back for the terminator.
    char executable[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
    // The base directory is voice/kokoro beside the running executable.
    EXPECT_EQ(KokoroBaseDirectory(), fs::path(executable).parent_path() / "voice" / "kokoro");
}

}  // namespace
}  // namespace vantora::platform::linux
