#pragma once

#include "failure.h"

namespace tarvelin::formatter {

// The name the formatter gives itself in messages.
inline constexpr const char* kProgramName = "code.exe";

// Prints the --help text on standard output.
void printHelp();

// Prints the --version text on standard output.
void printVersion();

// Prints a wrong command line as one line on standard error.
void printUsageError(const Failure& failure);

// Prints why a file was left alone as one line on standard error.
void printFailure(const Failure& failure);

} // namespace tarvelin::formatter
