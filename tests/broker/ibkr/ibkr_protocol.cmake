vantora_test(ibkr_protocol_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TwsProtocolTests.cpp
  LINKS vantora_broker_ibkr_tws)
