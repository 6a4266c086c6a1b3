add_library(vantora_speech_test_audio STATIC AudioAnalysis.cpp)
target_include_directories(vantora_speech_test_audio PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(vantora_speech_test_audio PUBLIC vantora_platform_linux_speech)
vantora_warnings(vantora_speech_test_audio)

vantora_test(speech_espeak_voice_tests SOURCES EspeakVoiceTests.cpp
  LINKS vantora_speech vantora_platform_linux_speech vantora_speech_test_audio LABELS threaded TIMEOUT 180)

# A stand-in for the sherpa-onnx runtime the Kokoro player loads at run time.
add_library(vantora_fake_sherpa_onnx SHARED FakeSherpaOnnx.cpp)
target_include_directories(vantora_fake_sherpa_onnx PRIVATE ${PROJECT_SOURCE_DIR}/src)
vantora_warnings(vantora_fake_sherpa_onnx)
add_library(vantora_fake_onnxruntime SHARED FakeOnnxRuntime.cpp)
vantora_warnings(vantora_fake_onnxruntime)

vantora_test(speech_kokoro_player_tests SOURCES KokoroPlayerTests.cpp
  LINKS vantora_platform_linux_speech vantora_speech vantora_speech_test_audio ${CMAKE_DL_LIBS} LABELS threaded TIMEOUT 120)
target_compile_definitions(speech_kokoro_player_tests PRIVATE
  FAKE_SHERPA_LIBRARY="$<TARGET_FILE:vantora_fake_sherpa_onnx>"
  FAKE_ONNXRUNTIME_LIBRARY="$<TARGET_FILE:vantora_fake_onnxruntime>")
add_dependencies(speech_kokoro_player_tests vantora_fake_sherpa_onnx vantora_fake_onnxruntime)

vantora_test(speech_sdl_audio_output_tests SOURCES SdlAudioOutputTests.cpp
  LINKS vantora_platform_linux_speech LABELS threaded TIMEOUT 60)
