# Lines per second into a log file with 20 secrets, against Python's logging
# module doing the same in the same run.
add_executable(logging_bench logging_bench.cc)
target_link_libraries(logging_bench PRIVATE zorv_foundation benchmark::benchmark)
target_compile_definitions(logging_bench PRIVATE ZORV_PYTHON_EXECUTABLE="${Python3_EXECUTABLE}")
