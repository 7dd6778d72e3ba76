# Partition image save and restore through the disk class against partclone itself.
add_executable(imaging_bench ${CMAKE_CURRENT_SOURCE_DIR}/imaging_bench.cc)
target_link_libraries(imaging_bench PRIVATE zorv_system)
target_include_directories(imaging_bench PRIVATE ${CMAKE_SOURCE_DIR}/src)
