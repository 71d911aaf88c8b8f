#pragma once

namespace tarvelin::cli {

// The program `tarvelin`: reads its command line and opens the window (by becoming the
// window program beside it), or tidies or checks without one. Gives the exit status.
int runProgram(int argc, char* argv[]);

} // namespace tarvelin::cli
