vantora_test(alpaca_client_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AlpacaClientTests.cpp ${CMAKE_CURRENT_LIST_DIR}/AlpacaClientLifecycleTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AlpacaClientRecoveryTests.cpp
  LINKS vantora_app vantora_broker_alpaca vantora_platform_linux_transport vantora_fake_alpaca
  LABELS threaded
  TIMEOUT 600)
