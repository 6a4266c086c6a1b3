# Needs the fake Schwab service of the test support folder.
if(TARGET vantora_fake_schwab)
  add_executable(schwab_bootstrap_benchmark ${CMAKE_CURRENT_LIST_DIR}/SchwabBootstrapBenchmark.cpp)
  target_link_libraries(schwab_bootstrap_benchmark PRIVATE
    vantora_broker_schwab vantora_platform_linux_transport vantora_fake_schwab)
  vantora_warnings(schwab_bootstrap_benchmark)
endif()
