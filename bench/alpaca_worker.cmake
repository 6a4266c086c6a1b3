# Needs the fake Alpaca service of the test support folder.
if(TARGET vantora_fake_alpaca)
  add_executable(alpaca_worker_benchmark ${CMAKE_CURRENT_LIST_DIR}/AlpacaWorkerBenchmark.cpp)
  target_link_libraries(alpaca_worker_benchmark PRIVATE
    vantora_broker_alpaca vantora_platform_linux_transport vantora_fake_alpaca benchmark::benchmark)
  vantora_warnings(alpaca_worker_benchmark)
endif()
