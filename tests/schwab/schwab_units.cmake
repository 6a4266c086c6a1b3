vantora_test(schwab_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchwabStreamerRequestsTests.cpp
  LINKS vantora_broker_schwab)
