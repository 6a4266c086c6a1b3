vantora_test(alpaca_secret_store_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinuxSecretStoreTests.cpp
  LINKS vantora_broker_alpaca vantora_platform_linux_keyring
  LABELS keyring
  TIMEOUT 120)
