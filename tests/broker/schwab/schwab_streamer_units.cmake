vantora_test(schwab_streamer_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchwabStreamerRequestsTests.cpp ${CMAKE_CURRENT_LIST_DIR}/SchwabStreamerMessagesTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SchwabChartMessagesTests.cpp ${CMAKE_CURRENT_LIST_DIR}/SchwabRestResponsesTests.cpp
  LINKS vantora_broker_schwab)
# Its own binary: it replaces the global operator new to count allocations.
vantora_test(schwab_allocation_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchwabParsingAllocationTests.cpp
  LINKS vantora_broker_schwab)
# GCC pairs the replaced operator delete's free() with the inlined new-expression and warns wrongly.
target_compile_options(schwab_allocation_tests PRIVATE -Wno-mismatched-new-delete)
