add_executable(force_bench force_bench.cc)
target_link_libraries(force_bench PRIVATE zorv_foundation benchmark::benchmark benchmark::benchmark_main)
target_include_directories(force_bench PRIVATE ${CMAKE_SOURCE_DIR}/src)
