vantora_test(window_placement_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowPlacementTests.cpp LINKS vantora_app)
