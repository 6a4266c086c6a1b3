# IB Gateway's TWS socket protocol on loopback, scripted per test.
add_library(vantora_fake_ib_gateway STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FakeIbGateway.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeIbGatewayMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeIbGatewayMarket.cpp)
target_include_directories(vantora_fake_ib_gateway PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(vantora_fake_ib_gateway PUBLIC vantora_broker_ibkr_tws Threads::Threads)
vantora_warnings(vantora_fake_ib_gateway)
