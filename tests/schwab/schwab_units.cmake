vantora_test(schwab_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchwabStreamerRequestsTests.cpp ${CMAKE_CURRENT_LIST_DIR}/SchwabStreamerMessagesTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SchwabChartMessagesTests.cpp ${CMAKE_CURRENT_LIST_DIR}/SchwabRestResponsesTests.cpp
  LINKS vantora_broker_schwab)
