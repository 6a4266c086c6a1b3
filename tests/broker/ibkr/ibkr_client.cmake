vantora_test(ibkr_quote_rules_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/IbkrQuoteRulesTests.cpp LINKS vantora_broker_ibkr)
vantora_test(ibkr_client_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IbkrClientTests.cpp ${CMAKE_CURRENT_LIST_DIR}/IbkrClientErrorTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/IbkrReconnectTests.cpp ${CMAKE_CURRENT_LIST_DIR}/ScriptedIbkrTransport.cpp
  LINKS vantora_broker_ibkr
  LABELS threaded
  TIMEOUT 240)
