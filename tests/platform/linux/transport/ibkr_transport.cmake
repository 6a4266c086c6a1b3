vantora_test(ibkr_transport_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinuxIbkrTransportTests.cpp
  LINKS vantora_platform_linux_transport vantora_fake_ib_gateway
  LABELS threaded
  TIMEOUT 120)
vantora_test(ibkr_end_to_end_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IbkrEndToEndTests.cpp
  LINKS vantora_broker_ibkr vantora_platform_linux_transport vantora_fake_ib_gateway
  LABELS threaded
  TIMEOUT 180)
vantora_test(ibkr_transport_failure_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinuxIbkrTransportFailureTests.cpp
  LINKS vantora_platform_linux_transport vantora_fake_ib_gateway
  LABELS threaded
  TIMEOUT 120)
