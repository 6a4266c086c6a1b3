vantora_test(schwab_keyring_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchwabKeyringTests.cpp
  LINKS vantora_broker_schwab vantora_platform_linux_keyring
  LABELS keyring
  TIMEOUT 120)
