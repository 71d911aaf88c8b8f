# Tests of the command line: its parts, and the program run as a user or a script runs it.
tarvelin_add_test(test_cli_options tarvelin_cli)
tarvelin_add_test(test_cli_texts tarvelin_cli)
tarvelin_add_test(test_progress_line tarvelin_cli)

# The program as a user or a script runs it (tests/support/program_run.h).
tarvelin_add_test(test_tarvelin)
add_dependencies(test_tarvelin tarvelin code.exe code-format-worker)

# What --check tells a script, a hook or CI: --diff applied with patch, -z, the files --tidy
# would not finish.
tarvelin_add_test(test_check_listing)
add_dependencies(test_check_listing tarvelin code.exe code-format-worker)
