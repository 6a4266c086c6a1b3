# The program with a Kokoro voice that cannot speak: the real runtime with a broken copy of the test
# voice folder. Needs that folder (see tests/platform/linux/speech).
get_property(kokoro_test_voice GLOBAL PROPERTY VANTORA_KOKORO_TEST_VOICE)
if(kokoro_test_voice)
  vantora_test(shell_voice_fallback_tests SOURCES VoiceFallbackTests.cpp LINKS vantora_app PkgConfig::X11
    LABELS display TIMEOUT 300)
  target_compile_definitions(shell_voice_fallback_tests PRIVATE
    VANTORA_TEST_PROGRAM="$<TARGET_FILE:vantora-ticker-test>"
    KOKORO_TEST_VOICE="${kokoro_test_voice}"
    KOKORO_PROBE_PROGRAM="$<TARGET_FILE:vantora-kokoro-probe>")
  add_dependencies(shell_voice_fallback_tests vantora-ticker-test vantora-kokoro-probe vantora_kokoro_test_voice)
endif()
