# Charles Schwab's OAuth, market-data endpoints and streamer, scripted per test, on the loopback TLS server.
add_library(vantora_fake_schwab STATIC ${CMAKE_CURRENT_LIST_DIR}/FakeSchwabService.cpp)
target_include_directories(vantora_fake_schwab PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(vantora_fake_schwab PUBLIC vantora_loopback_server vantora_broker)
vantora_warnings(vantora_fake_schwab)
