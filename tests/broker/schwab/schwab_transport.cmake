vantora_test(schwab_transport_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchwabHttpTransportTests.cpp
  LINKS vantora_broker_schwab vantora_platform_linux_transport vantora_loopback_server
  LABELS threaded
  TIMEOUT 120)
vantora_test(schwab_token_exchange_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchwabTokenExchangeLoopbackTests.cpp
  LINKS vantora_broker_schwab vantora_platform_linux_transport vantora_loopback_server
  LABELS threaded
  TIMEOUT 120)
vantora_test(schwab_client_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchwabClientTests.cpp
  LINKS vantora_broker_schwab vantora_broker_alpaca vantora_platform_linux_transport vantora_fake_schwab vantora_fake_alpaca
  LABELS threaded
  TIMEOUT 300)
