# Starting code.exe from a test and watching it, shared by the tests of the formatter.
add_library(tarvelin_code_exe_testing STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/code_exe.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/support/verify_format.cpp)
target_link_libraries(tarvelin_code_exe_testing PUBLIC tarvelin_testing)

# code.exe as a black box, by concern: its contract (options and the bytes they make, refusals,
# exit statuses, what it says), its formatting turns (slots shared by all formatters, stuck
# holders, further workers), and its bounds (size, memory, time; tables laid out by runs).
foreach(concern contract turns bounds)
  tarvelin_add_test(test_code_exe_${concern} tarvelin_code_exe_testing)
  add_dependencies(test_code_exe_${concern} code.exe code-format-worker)
endforeach()

# code.exe on standard input, as an editor starts it, against formatting the file in place.
tarvelin_add_test(test_code_exe_stdin tarvelin_code_exe_testing)
add_dependencies(test_code_exe_stdin code.exe code-format-worker)

# code.exe under faults and hostile input: killed at any moment, writes that fail, sources
# that are not what a C formatter expects. No run may lose or corrupt its file.
tarvelin_add_test(test_code_exe_faults tarvelin_code_exe_testing)
add_dependencies(test_code_exe_faults code.exe code-format-worker)

# A batch over a hostile folder, with the real code.exe started on every file it lists.
tarvelin_add_test(test_batch_hostile_folder tarvelin_code_exe_testing)
add_dependencies(test_batch_hostile_folder code.exe code-format-worker)

# The launch tests start the real code.exe once, on a name a command line would take for
# an option.
target_link_libraries(test_formatter_launch PRIVATE tarvelin_code_exe_testing)
add_dependencies(test_formatter_launch code.exe code-format-worker)

# Formatting part by part against formatting whole, on real sources kept in tests/data/parts.
tarvelin_add_test(test_part_formatting tarvelin_formatting tarvelin_formatter_common)
target_compile_definitions(test_part_formatting PRIVATE
  TARVELIN_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")

# Big braced initializers laid out by runs of their elements, against the whole layout.
tarvelin_add_test(test_row_runs tarvelin_formatting tarvelin_formatter_common)

# The tests' own reading of C, to judge what code.exe makes of a text apart from its check.
add_library(tarvelin_independent_reading STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/independent_reading.cpp)
target_include_directories(tarvelin_independent_reading PUBLIC ${PROJECT_SOURCE_DIR})

# Fuzzing of code.exe over mutated real C files; run by scripts/fuzz-formatter.sh, not a test.
add_executable(fuzz_formatter ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_formatter.cpp)
target_link_libraries(fuzz_formatter PRIVATE tarvelin_independent_reading tarvelin_testing)
set_target_properties(fuzz_formatter PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(fuzz_formatter code.exe code-format-worker)

# What code.exe makes of code whose layout carries meaning, and its check of meaning itself.
tarvelin_add_test(test_meaning_check tarvelin_code_exe_testing tarvelin_independent_reading
                  tarvelin_meaning_check)
add_dependencies(test_meaning_check code.exe code-format-worker)

# The passes of formatting one text, each alone: its facts, its layout, what stays as written,
# mending, and settling (with a fake library).
tarvelin_add_test(test_settling tarvelin_formatting)
tarvelin_add_test(test_source_facts tarvelin_formatting)
tarvelin_add_test(test_preprocessing_tokens tarvelin_formatting)
tarvelin_add_test(test_emptied_comment_lines tarvelin_formatting)
tarvelin_add_test(test_stringifying_macros tarvelin_formatting)
tarvelin_add_test(test_entry_walk tarvelin_meaning_check)
tarvelin_add_test(test_build_files tarvelin_meaning_check)
tarvelin_add_test(test_layout tarvelin_formatting)
tarvelin_add_test(test_kept_as_written tarvelin_formatting)
tarvelin_add_test(test_stringified_spacing tarvelin_formatting)
tarvelin_add_test(test_directive_comments tarvelin_formatting)
tarvelin_add_test(test_mending tarvelin_formatting)

# The house style, and the benchmark's style file read against it.
tarvelin_add_test(test_house_style tarvelin_formatting)
target_compile_definitions(test_house_style PRIVATE TARVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# Several workers on the parts of one big file against one worker, on real sources kept in
# tests/data/parts; further workers killed or crashing; the free slots they take.
tarvelin_add_test(test_part_workers tarvelin_formatting tarvelin_formatter_common)
target_compile_definitions(test_part_workers PRIVATE
  TARVELIN_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
# Its further workers keep up to eight processors busy at once: ctest runs it alone, so that
# tests that measure how soon the window answers are not starved beside it.
set_tests_properties(test_part_workers PROPERTIES RUN_SERIAL TRUE)

# Inline assembler blocks through code.exe and the compiler of the dialect, and the stand-ins
# the library is given for them.
tarvelin_add_test(test_assembler_blocks tarvelin_code_exe_testing tarvelin_meaning_check)
add_dependencies(test_assembler_blocks code.exe code-format-worker)
