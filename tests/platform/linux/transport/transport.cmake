vantora_test(transport_core_tests
  SOURCES ActiveOperationTests.cpp SocketInboxTests.cpp BrokerTransportTests.cpp
  LINKS vantora_broker
  LABELS threaded)
vantora_test(transport_linux_tests
  SOURCES LinuxHttpClientTests.cpp LinuxMessageWebSocketTests.cpp
  LINKS vantora_platform_linux vantora_loopback_server
  LABELS threaded
  TIMEOUT 120)
