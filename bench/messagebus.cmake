# JSON-RPC round trips over the message bus against the stand-in service.
add_executable(messagebus_bench messagebus_bench.cc)
target_link_libraries(messagebus_bench PRIVATE zorv_service)
target_compile_definitions(messagebus_bench PRIVATE ZORV_SOURCE_DIR_FALLBACK="${CMAKE_SOURCE_DIR}")
