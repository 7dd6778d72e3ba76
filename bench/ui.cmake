# The first frame of the text UI (bench/ui_first_frame.py compares it with
# whiptail --infobox).
add_executable(ui_first_frame ui_first_frame.cc)
target_link_libraries(ui_first_frame PRIVATE zorv_bootapp)
add_executable(rss_launch rss_launch.cc)
