// The program: the window, or with --tidy or --check the batch without one.
#include "cli/program.h"

int main(int argc, char* argv[]) {
    return tarvelin::cli::runProgram(argc, argv);
}
