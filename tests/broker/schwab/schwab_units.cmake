vantora_test(schwab_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchwabCredentialsTests.cpp ${CMAKE_CURRENT_LIST_DIR}/SchwabTokenResponseTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SchwabCredentialStoreTests.cpp
  LINKS vantora_broker_schwab)
vantora_test(schwab_sign_in_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchwabReturnedUrlTests.cpp
  LINKS vantora_broker_schwab)
vantora_test(schwab_authorization_coordinator_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchwabAuthorizationCoordinatorTests.cpp
  LINKS vantora_broker_schwab
  LABELS threaded)
