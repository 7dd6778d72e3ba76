add_executable(backend_bench backend_bench.cc)
target_link_libraries(backend_bench PRIVATE zorv_backend benchmark::benchmark)
target_include_directories(backend_bench PRIVATE ${CMAKE_SOURCE_DIR}/src)
