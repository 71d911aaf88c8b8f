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

# The Debian package of this build, made by cpack from it as it is, and what it holds.
add_test(NAME package_contents
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/package_contents.sh ${CMAKE_BINARY_DIR}
                 ${CMAKE_BINARY_DIR}/package)
set_tests_properties(package_contents PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)

# The real window on a virtual X server, with the real code.exe started on every file.
add_executable(test_window_formatting test_window_formatting.cpp)
target_link_libraries(test_window_formatting PRIVATE tarvelin_testing tarvelin_code_exe_testing
                      tarvelin_window Qt6::Test)
set_target_properties(test_window_formatting PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                      ${CMAKE_BINARY_DIR}/tests)
add_dependencies(test_window_formatting code.exe code-format-worker)
add_test(NAME test_window_formatting
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/on_xvfb.sh
                 $<TARGET_FILE:test_window_formatting>)
# 77: Xvfb missing.
set_tests_properties(test_window_formatting PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
                     ENVIRONMENT "TARVELIN_BIN_DIR=${CMAKE_BINARY_DIR}/bin;XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-state")
# The long list of failures once more at twice the scale: the box must still fit the screen.
add_test(NAME test_window_formatting_scaled
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/on_xvfb.sh
                 $<TARGET_FILE:test_window_formatting> longFailureListFitsTheScreen)
set_tests_properties(test_window_formatting_scaled PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
                     ENVIRONMENT "TARVELIN_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QT_SCALE_FACTOR=2;XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-state")
