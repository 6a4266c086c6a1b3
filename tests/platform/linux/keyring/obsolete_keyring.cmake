vantora_test(obsolete_authorization_keyring_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ObsoleteAuthorizationKeyringTests.cpp
  LINKS vantora_auth vantora_platform_linux_keyring vantora_fake_secret_service
  LABELS keyring threaded
  TIMEOUT 120)
