add_library(vantora_speech_test_audio STATIC AudioAnalysis.cpp)
target_include_directories(vantora_speech_test_audio PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(vantora_speech_test_audio PUBLIC vantora_platform_linux)
vantora_warnings(vantora_speech_test_audio)

vantora_test(speech_espeak_voice_tests SOURCES EspeakVoiceTests.cpp
  LINKS vantora_speech vantora_platform_linux vantora_speech_test_audio LABELS threaded TIMEOUT 180)

# A stand-in for the sherpa-onnx runtime the Kokoro player loads at run time.
add_library(vantora_fake_sherpa_onnx SHARED FakeSherpaOnnx.cpp)
target_include_directories(vantora_fake_sherpa_onnx PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(vantora_fake_sherpa_onnx PRIVATE FAKE_SHERPA_VERSION="1.13.8")
vantora_warnings(vantora_fake_sherpa_onnx)
# The same stand-in reporting the release whose configuration layout changed.
add_library(vantora_fake_sherpa_onnx_2 SHARED FakeSherpaOnnx.cpp)
target_include_directories(vantora_fake_sherpa_onnx_2 PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(vantora_fake_sherpa_onnx_2 PRIVATE FAKE_SHERPA_VERSION="2.0.3" FAKE_SHERPA_LAYOUT_CHANGED)
vantora_warnings(vantora_fake_sherpa_onnx_2)
add_library(vantora_fake_onnxruntime SHARED FakeOnnxRuntime.cpp)
vantora_warnings(vantora_fake_onnxruntime)

vantora_test(speech_kokoro_player_tests SOURCES KokoroPlayerTests.cpp
  LINKS vantora_platform_linux vantora_speech vantora_speech_test_audio ${CMAKE_DL_LIBS} LABELS threaded TIMEOUT 120)
target_compile_definitions(speech_kokoro_player_tests PRIVATE
  FAKE_SHERPA_LIBRARY="$<TARGET_FILE:vantora_fake_sherpa_onnx>"
  FAKE_SHERPA_2_LIBRARY="$<TARGET_FILE:vantora_fake_sherpa_onnx_2>"
  FAKE_ONNXRUNTIME_LIBRARY="$<TARGET_FILE:vantora_fake_onnxruntime>"
  KOKORO_PROBE_PROGRAM="$<TARGET_FILE:vantora-kokoro-probe>")
add_dependencies(speech_kokoro_player_tests vantora_fake_sherpa_onnx vantora_fake_sherpa_onnx_2
  vantora_fake_onnxruntime vantora-kokoro-probe)

vantora_test(speech_sdl_audio_output_tests SOURCES SdlAudioOutputTests.cpp
  LINKS vantora_platform_linux LABELS threaded TIMEOUT 60)

vantora_test(speech_kokoro_letter_tests SOURCES KokoroLetterNameTests.cpp LINKS vantora_speech PkgConfig::ESPEAK_NG)
