vantora_test(transport_linux_tests
  SOURCES LinuxHttpClientTests.cpp LinuxMessageWebSocketTests.cpp
  LINKS vantora_platform_linux_transport vantora_loopback_server
  LABELS threaded
  TIMEOUT 120)
# Both files name their own ReadWhat: the sanitizer builds compile this one apart from the other.
set_source_files_properties(LinuxMessageWebSocketTests.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
