# The loopback TLS server (HTTP and WebSocket) and the test certificates it is built on.
add_library(vantora_loopback_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/LoopbackTlsServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoopbackWebSocketFrames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoopbackWebSocketSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TestCertificates.cpp)
target_include_directories(vantora_loopback_server PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(vantora_loopback_server PUBLIC Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
vantora_warnings(vantora_loopback_server)
