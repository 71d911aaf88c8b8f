# Tests of the window, on the offscreen platform, and one of the program on a real X server.
tarvelin_add_test(test_main_window tarvelin_window)
tarvelin_add_test(test_window_dropped_file tarvelin_window)
tarvelin_add_test(test_window_layout tarvelin_window)
tarvelin_add_test(test_message_box tarvelin_window)

add_test(NAME e2e_window
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/window_e2e.sh $<TARGET_FILE:tarvelin>
                 ${CMAKE_BINARY_DIR}/e2e)
# 77: Xvfb, xdotool or ImageMagick missing.
set_tests_properties(e2e_window PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 90)

# The same on the program as installed, after checking what the installation holds.
add_test(NAME e2e_installed_window
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/installed_e2e.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_BINARY_DIR}/e2e-installed)
set_tests_properties(e2e_installed_window PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
