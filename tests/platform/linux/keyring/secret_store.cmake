vantora_test(alpaca_secret_store_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LinuxSecretStoreTests.cpp
  LINKS vantora_broker_alpaca vantora_platform_linux_keyring
  LABELS keyring
  TIMEOUT 120)
vantora_test(scripted_secret_service_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScriptedSecretServiceTests.cpp
  LINKS vantora_platform_linux_keyring vantora_fake_secret_service
  LABELS keyring threaded
  TIMEOUT 120)
vantora_test(locked_keyring_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LockedKeyringTests.cpp
  LINKS vantora_broker_alpaca vantora_platform_linux_keyring
  LABELS keyring
  TIMEOUT 120)
vantora_test(real_keyring_prompt_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealKeyringPromptTests.cpp
  LINKS vantora_platform_linux_keyring PkgConfig::X11
  LABELS keyring display threaded
  TIMEOUT 300)
