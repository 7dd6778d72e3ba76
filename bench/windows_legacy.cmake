# First pci.ids query (parse included) against libpci's first lookup.
add_executable(pciids_bench ${CMAKE_CURRENT_SOURCE_DIR}/pciids_bench.cc)
target_link_libraries(pciids_bench PRIVATE zorv_windows PkgConfig::LIBPCI)
target_include_directories(pciids_bench PRIVATE ${CMAKE_SOURCE_DIR}/src)
