#pragma once

#include <string>

namespace tarvelin {

// Tarvelin's programs live side by side in one folder, where each finds the others.
// The formatter that the batch starts on each file.
inline constexpr const char* kFormatterName = "code.exe";
// The window, which the program becomes unless it was asked to work without one.
inline constexpr const char* kWindowProgramName = "tarvelin-window";
// The formatter's option, put before the others when a batch only checks: it writes nothing
// and exits with kFormatterWouldChange when formatting would change the file.
inline constexpr const char* kFormatterCheckOption = "--check";
inline constexpr int kFormatterWouldChange = 3;
// The formatter's worker, which does the formatting once code.exe has checked its command line.
inline constexpr const char* kFormatterWorkerName = "code-format-worker";

// The environment variable that tells a formatter the identity ("DEVICE:INODE") of the folder
// it was started in, so that it can check, before it writes, that it works in that folder.
inline constexpr const char* kWorkingFolderVariable = "TARVELIN_WORKING_FOLDER";

// The folder that holds the running executable, read from /proc/self/exe (whatever its
// length), without a trailing "/" unless it is the root; "." when it cannot be read.
std::string programFolder();

} // namespace tarvelin
