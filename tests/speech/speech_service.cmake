vantora_test(speech_request_tests SOURCES SpeechRequestTests.cpp LINKS vantora_speech)
vantora_test(speech_scheduler_tests SOURCES SpeechSchedulerTests.cpp LINKS vantora_speech)
vantora_test(speech_wait_set_tests SOURCES LinuxSpeechWaitSetTests.cpp LINKS vantora_platform_linux)
vantora_test(speech_service_tests SOURCES SpeechServiceTests.cpp LINKS vantora_speech vantora_platform_linux
  LABELS threaded TIMEOUT 120)
# SDL keeps audio-subsystem allocations that LeakSanitizer reports once the device has opened.
vantora_test(speech_service_system_tests SOURCES SpeechServiceSystemTests.cpp LINKS vantora_speech vantora_platform_linux
  LABELS threaded no_asan TIMEOUT 120)
