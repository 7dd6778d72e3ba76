add_executable(model_decode_bench model_decode_bench.cc)
target_link_libraries(model_decode_bench PRIVATE zorv_foundation benchmark::benchmark)
target_include_directories(model_decode_bench PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The C++ side of decode_compare.py (alternated rounds against Python).
add_executable(decode_rounds decode_rounds.cc)
target_link_libraries(decode_rounds PRIVATE zorv_foundation)
target_include_directories(decode_rounds PRIVATE ${CMAKE_SOURCE_DIR}/src)
