#pragma once

#include "core/failure.h"
#include "core/programs.h"

namespace tarvelin::formatter {


// Prints the --help text on standard output.
void printHelp();

// Prints the --version text on standard output.
void printVersion();

// Prints a wrong command line as one line on standard error.
void printUsageError(const Failure& failure);

// Prints why a file was left alone as one line on standard error.
void printFailure(const Failure& failure);

} // namespace tarvelin::formatter
