# code.exe as a black box: options, refusals, bytes and line endings, formatting slots.
tarvelin_add_test(test_code_exe)
add_dependencies(test_code_exe code.exe code-format-worker)
