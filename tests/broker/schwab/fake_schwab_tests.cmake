vantora_test(fake_schwab_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FakeSchwabServiceTests.cpp
  LINKS vantora_fake_schwab vantora_broker_schwab vantora_platform_linux_transport
  LABELS threaded
  TIMEOUT 120)
