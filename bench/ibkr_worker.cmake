# Needs the fake IB Gateway of the test support folder.
if(TARGET vantora_fake_ib_gateway)
  add_executable(ibkr_worker_benchmark ${CMAKE_CURRENT_LIST_DIR}/IbkrWorkerBenchmark.cpp)
  target_link_libraries(ibkr_worker_benchmark PRIVATE
    vantora_broker_ibkr_tws vantora_platform_linux_transport vantora_fake_ib_gateway benchmark::benchmark)
  vantora_warnings(ibkr_worker_benchmark)
endif()
