vantora_test(transport_linux_tests
  SOURCES LinuxHttpClientTests.cpp LinuxMessageWebSocketTests.cpp
  LINKS vantora_platform_linux_transport vantora_loopback_server
  LABELS threaded
  TIMEOUT 120)
