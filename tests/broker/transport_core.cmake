vantora_test(transport_core_tests
  SOURCES ActiveOperationTests.cpp SocketInboxTests.cpp BrokerTransportTests.cpp SecureUrlTests.cpp
  LINKS vantora_broker
  LABELS threaded)
