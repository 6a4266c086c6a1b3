vantora_test(shell_loop_tests SOURCES ShellLoopTests.cpp UiCommandsMergeTests.cpp FramePacingTests.cpp InputBatchTests.cpp
  LINKS vantora_shell vantora_imgui_harness)

add_executable(vantora-ticker-test TestProgramMain.cpp FixtureProviders.cpp)
target_link_libraries(vantora-ticker-test PRIVATE vantora_shell vantora_fake_secret_service PkgConfig::X11)
target_include_directories(vantora-ticker-test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
vantora_warnings(vantora-ticker-test)

vantora_test(shell_program_tests SOURCES ProgramTests.cpp
  LINKS vantora_app vantora_ui vantora_platform_linux_system PkgConfig::X11 LABELS display TIMEOUT 300)
target_compile_definitions(shell_program_tests PRIVATE VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>"
  VANTORA_SCREENSHOT_FOLDER="${CMAKE_CURRENT_BINARY_DIR}"
  FAKE_SHERPA_LIBRARY="$<TARGET_FILE:vantora_fake_sherpa_onnx>"
  FAKE_ONNXRUNTIME_LIBRARY="$<TARGET_FILE:vantora_fake_onnxruntime>")
add_dependencies(shell_program_tests vantora-ticker-test vantora_fake_sherpa_onnx vantora_fake_onnxruntime)

# The program stopped mid-utterance (as by Ctrl+Z) and continued.
vantora_test(shell_speech_stall_tests SOURCES SpeechStallEndToEndTests.cpp LINKS vantora_app PkgConfig::X11
  LABELS display TIMEOUT 180)
target_compile_definitions(shell_speech_stall_tests PRIVATE VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>")
add_dependencies(shell_speech_stall_tests vantora-ticker-test)

vantora_test(shell_screenshot_tests SOURCES ScreenshotTests.cpp LINKS vantora_ui LABELS display no_asan TIMEOUT 180)
target_compile_definitions(shell_screenshot_tests PRIVATE
  VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>"
  VANTORA_SOURCE_FOLDER="${PROJECT_SOURCE_DIR}"
  VANTORA_SCREENSHOT_FOLDER="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(shell_screenshot_tests vantora-ticker-test)

vantora_test(shell_alpaca_end_to_end_tests SOURCES AlpacaEndToEndTests.cpp
  LINKS vantora_app vantora_ui vantora_fake_alpaca PkgConfig::X11 LABELS display threaded TIMEOUT 180)
target_compile_definitions(shell_alpaca_end_to_end_tests PRIVATE
  VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>")
add_dependencies(shell_alpaca_end_to_end_tests vantora-ticker-test)

# Quitting while the keyring waits on a prompt, at a save and at the start's read; a quit step stuck or slowed,
# and a box at the quit. A stuck step may take 80 s to end on a busy machine.
vantora_test(shell_quit_end_to_end_tests SOURCES QuitEndToEndTests.cpp
  LINKS vantora_app PkgConfig::X11 PkgConfig::LIBSECRET LABELS display threaded TIMEOUT 600)
target_compile_definitions(shell_quit_end_to_end_tests PRIVATE
  VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>")
add_dependencies(shell_quit_end_to_end_tests vantora-ticker-test)

# The forms' reads of the saved keys: at a return to the Schwab form, and a keyring prompt answered after
# the start's read gave up on it.
vantora_test(shell_keyring_read_end_to_end_tests SOURCES KeyringReadEndToEndTests.cpp
  LINKS vantora_app PkgConfig::X11 PkgConfig::LIBSECRET LABELS display keyring TIMEOUT 300)
target_compile_definitions(shell_keyring_read_end_to_end_tests PRIVATE
  VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>")
add_dependencies(shell_keyring_read_end_to_end_tests vantora-ticker-test)

vantora_test(shell_new_user_end_to_end_tests SOURCES NewUserEndToEndTests.cpp
  LINKS vantora_app vantora_fake_alpaca PkgConfig::X11 LABELS display threaded TIMEOUT 300)
target_compile_definitions(shell_new_user_end_to_end_tests PRIVATE
  VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>")
add_dependencies(shell_new_user_end_to_end_tests vantora-ticker-test)

# The speech service with the program's own voices. SDL keeps audio-subsystem allocations that
# LeakSanitizer reports once the device has opened.
vantora_test(speech_service_system_tests SOURCES SpeechServiceSystemTests.cpp LINKS vantora_shell
  LABELS threaded no_asan TIMEOUT 120)

vantora_test(shell_schwab_sign_in_tests SOURCES ShellSchwabSignInTests.cpp
  LINKS vantora_shell vantora_imgui_harness LABELS threaded)

vantora_test(shell_provider_construction_tests SOURCES ProviderConstructionTests.cpp SchwabProviderConfigurationTests.cpp LINKS vantora_shell vantora_fake_alpaca)

# The program with a Schwab configuration in its own keyring, pointed at the fake Schwab service; the
# picture of its grid is kept in the build folder.
vantora_test(shell_schwab_end_to_end_tests SOURCES SchwabEndToEndTests.cpp
  LINKS vantora_app vantora_broker_schwab vantora_broker_alpaca vantora_platform_linux_transport vantora_fake_schwab
    vantora_fake_alpaca PkgConfig::X11
  LABELS display threaded TIMEOUT 420)
target_compile_definitions(shell_schwab_end_to_end_tests PRIVATE
  VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>"
  VANTORA_SCREENSHOT_FOLDER="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(shell_schwab_end_to_end_tests vantora-ticker-test)

vantora_test(shell_ibkr_end_to_end_tests SOURCES IbkrEndToEndTests.cpp
  LINKS vantora_app vantora_fake_ib_gateway PkgConfig::X11 LABELS display threaded TIMEOUT 180)
target_compile_definitions(shell_ibkr_end_to_end_tests PRIVATE
  VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>"
  VANTORA_SCREENSHOT_FOLDER="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(shell_ibkr_end_to_end_tests vantora-ticker-test)

# A Schwab sign-in from the settings through a test browser that follows the fake service's sign-in page and
# hands the return to the running program; then sign-out. The program keeps its credentials in its own keyring.
vantora_test(shell_schwab_sign_in_end_to_end_tests SOURCES SchwabSignInEndToEndTests.cpp
  LINKS vantora_app vantora_broker_schwab vantora_platform_linux_keyring vantora_fake_schwab PkgConfig::X11
  LABELS display threaded TIMEOUT 300)
target_compile_definitions(shell_schwab_sign_in_end_to_end_tests PRIVATE
  VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>")
add_dependencies(shell_schwab_sign_in_end_to_end_tests vantora-ticker-test)

# The program's window framed and placed by a window manager (openbox on an X server of the suite's own).
vantora_test(shell_window_manager_tests SOURCES WindowManagerTests.cpp LINKS vantora_app PkgConfig::X11
  LABELS display TIMEOUT 420)
target_compile_definitions(shell_window_manager_tests PRIVATE
  VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>")
add_dependencies(shell_window_manager_tests vantora-ticker-test)

# The display lost under the program and during its start (X servers of its own). Threaded: the loss watch
# relocks Xlib's connection from inside its handler while other threads run.
vantora_test(shell_display_loss_tests SOURCES DisplayLossEndToEndTests.cpp LINKS vantora_app PkgConfig::X11
  LABELS display threaded TIMEOUT 420)
target_compile_definitions(shell_display_loss_tests PRIVATE VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>")
add_dependencies(shell_display_loss_tests vantora-ticker-test)

# Keys tapped between two frames, and a global key reaching an idle window.
vantora_test(shell_key_input_tests SOURCES KeyInputEndToEndTests.cpp LINKS vantora_app PkgConfig::X11
  LABELS display TIMEOUT 300)
target_compile_definitions(shell_key_input_tests PRIVATE VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>")
add_dependencies(shell_key_input_tests vantora-ticker-test)
