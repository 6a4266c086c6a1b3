vantora_test(alpaca_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AlpacaCredentialsTests.cpp ${CMAKE_CURRENT_LIST_DIR}/AlpacaStreamEventsTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AlpacaMessagesTests.cpp
  LINKS vantora_broker_alpaca)
