add_executable(formats_bench formats_bench.cc)
target_link_libraries(formats_bench PRIVATE zorv_formats benchmark::benchmark)
