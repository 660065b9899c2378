// The backward search of Codex transcripts against a plain byte scan that reads the same windows.

#include "Scratch.hpp"
#include "TirvelControl/AgentInput/CodexTranscript.hpp"
#include "Transcripts.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tirvel;

constexpr std::uint64_t mebibyte = 1 << 20;

// Reading the file once puts it in the page cache, so that the benchmarks time the search, not the disk.
void warm(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> buffer(mebibyte);
    while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
}

const std::string& transcript(std::uint64_t size, std::uint64_t written, bool withTurnContext) {
    static std::map<std::uint64_t, std::string> made;
    const std::uint64_t key = size * 2 + (withTurnContext ? 1 : 0);
    auto found = made.find(key);
    if (found == made.end()) {
        const std::string path =
            (bench::scratchFolder() / ("transcript-" + std::to_string(key) + ".jsonl")).string();
        if (!bench::writeTranscript(path, size, written, withTurnContext)) {
            throw std::runtime_error("cannot write " + path);
        }
        warm(path);
        found = made.emplace(key, path).first;
    }
    return found->second;
}

// Bytes this process has read so far (Linux counts pread too); 0 where the system does not say.
std::uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value) {
        if (name == "rchar:") {
            return value;
        }
    }
    return 0;
}

// The floor: the same windows read the same way from the end, each searched for the marker with memmem.
bool plainScan(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END));
    const std::uint64_t overlap = CodexTranscript::marker.size() - 1;
    const auto window = static_cast<std::uint64_t>(CodexTranscript::chunk);
    std::vector<char> buffer(window + overlap);
    bool found = false;
    for (std::uint64_t end = size; !found && size - end < CodexTranscript::limit && end > 0;) {
        const std::uint64_t start = end - std::min(window, end);
        const std::uint64_t stop = std::min(end + overlap, size);
        std::size_t got = 0;
        while (got < stop - start) {
            const ssize_t count =
                ::pread(fd, buffer.data() + got, stop - start - got, static_cast<off_t>(start + got));
            if (count <= 0) {
                break;
            }
            got += static_cast<std::size_t>(count);
        }
        found = ::memmem(buffer.data(), got, CodexTranscript::marker.data(),
                         CodexTranscript::marker.size()) != nullptr;
        end = start;
    }
    ::close(fd);
    return found;
}

template <class Search>
void timeSearch(benchmark::State& state, const std::string& path, Search search) {
    const std::uint64_t before = bytesRead();
    for (auto _ : state) {
        benchmark::DoNotOptimize(search(path));
    }
    state.counters["bytes_read"] =
        benchmark::Counter(static_cast<double>(bytesRead() - before), benchmark::Counter::kAvgIterations);
}

// No turn context at all: the whole search limit is read.
void TranscriptWorstCase_autoReviewed(benchmark::State& state) {
    timeSearch(state, transcript(CodexTranscript::limit, CodexTranscript::limit, false),
               CodexTranscript::autoReviewed);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(CodexTranscript::limit));
}
void TranscriptWorstCase_plainScan(benchmark::State& state) {
    timeSearch(state, transcript(CodexTranscript::limit, CodexTranscript::limit, false), plainScan);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(CodexTranscript::limit));
}

// The turn context in the last line: one window and one line, whatever the file's size.
void TranscriptRecent(benchmark::State& state) {
    const auto size = static_cast<std::uint64_t>(state.range(0)) * mebibyte;
    timeSearch(state, transcript(size, mebibyte, true), CodexTranscript::autoReviewed);
}

BENCHMARK(TranscriptWorstCase_autoReviewed)->Unit(benchmark::kMillisecond);
BENCHMARK(TranscriptWorstCase_plainScan)->Unit(benchmark::kMillisecond);
BENCHMARK(TranscriptRecent)->Arg(1)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
