// One transcript search per process, so that its peak memory can be read from outside:
//
//   bench-transcript --write SIZE PATH   writes a sparse transcript with a turn-context line at its end
//   bench-transcript PATH                prints whether its last turn context is reviewed automatically

#include "TirvelControl/AgentInput/CodexTranscript.hpp"
#include "Transcripts.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
        const std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
        return tirvel::bench::writeTranscript(argv[3], size, std::min<std::uint64_t>(size, 1 << 20), true)
                   ? 0
                   : 1;
    }
    if (argc == 2) {
        std::puts(tirvel::CodexTranscript::autoReviewed(argv[1]) ? "true" : "false");
        return 0;
    }
    std::fputs("usage: bench-transcript --write SIZE PATH | PATH\n", stderr);
    return 2;
}
