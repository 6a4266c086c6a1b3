# Alpaca's market-data REST endpoints and stream, scripted per test, on the loopback TLS server.
add_library(vantora_fake_alpaca STATIC ${CMAKE_CURRENT_LIST_DIR}/FakeAlpacaService.cpp)
target_include_directories(vantora_fake_alpaca PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(vantora_fake_alpaca PUBLIC vantora_loopback_server vantora_broker)
vantora_warnings(vantora_fake_alpaca)
