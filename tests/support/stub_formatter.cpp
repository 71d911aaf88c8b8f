// stub-formatter: a formatter that does nothing to its file and says it formatted it, on the
// report channel when it was given one; for counting and timing launches without formatting.
#include "core/report_record.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main() {
    const char* fd = std::getenv(tarvelin::kReportFdVariable);
    if (fd == nullptr) {
        return 0;
    }
    const std::string record =
        tarvelin::encodeRecord(::getpid(), tarvelin::FileReport{"ok", {}, {}});
    while (::write(std::atoi(fd), record.data(), record.size()) < 0 && errno == EINTR) {
    }
    return 0;
}
