vantora_test(ibkr_transport_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinuxIbkrTransportTests.cpp
  LINKS vantora_platform_linux_transport vantora_fake_ib_gateway
  LABELS threaded
  TIMEOUT 120)
