#pragma once

namespace tarvelin {

// Makes a write past the process's file-size limit (`ulimit -f`) fail with EFBIG, so that
// the file in hand is kept and its failure told, instead of SIGXFSZ ending the program in the
// middle of its work. Kept across exec; programs started through PosixProcessStarter get the
// default handling back.
void treatFileSizeLimitAsWriteError();

} // namespace tarvelin
