#pragma once

// Codex transcripts for the search benchmarks: JSON lines of the kinds a session writes, and a
// turn-context line placed at the very end or nowhere.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tirvel::bench {

inline const std::string turnContextLine =
    R"({"timestamp":"2025-03-01T14:05:09.120Z","type":"turn_context","payload":{"cwd":"/home/dana/src/tirvel",)"
    R"("approval_policy":"on-request","approvals_reviewer":"auto_review","sandbox_policy":{"mode":"workspace-write"},)"
    R"("model":"gpt-5-codex","summary":"auto"}})"
    "\n";

// About a kilobyte of transcript lines that hold "x" and "_" often but never the marker.
inline std::string transcriptLines(std::uint64_t index) {
    const std::string n = std::to_string(index);
    return R"({"timestamp":"2025-03-01T14:05:09.120Z","type":"response_item","payload":{"type":"message",)"
           R"("role":"assistant","content":[{"type":"output_text","text":"Running the build for item_)" +
           n + R"( exited 0x0; next_step: inspect max_index and fix_x)" + n +
           R"( in Sources/TirvelControl/Text.cpp before the tests."}]}})"
           "\n"
           R"({"timestamp":"2025-03-01T14:05:10.004Z","type":"event_msg","payload":{"type":"exec_command_end",)"
           R"("call_id":"call_)" +
           n + R"(","exit_code":0,"stdout":"x86_64 linux_gnu max_rss=1024 tx_bytes=)" + n +
           R"( rx_bytes=0 user_x=1","duration_ms":)" + n +
           R"(}})"
           "\n"
           R"({"timestamp":"2025-03-01T14:05:11.500Z","type":"response_item","payload":{"type":"function_call",)"
           R"("name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"ninja -C build_x && ctest -R text_)" +
           n + R"(\"],\"timeout_ms\":120000}","call_id":"call_)" + n +
           R"("}})"
           "\n";
}

// Writes a transcript of exactly `size` bytes: transcript lines, and the turn-context line last when
// `withTurnContext`. Only the last `written` bytes hold data; the rest is a hole, which reads as zero
// bytes and costs no disk. False when the file cannot be written.
inline bool writeTranscript(const std::string& path, std::uint64_t size, std::uint64_t written,
                            bool withTurnContext) {
    std::string tail;
    const std::string last = withTurnContext ? turnContextLine : std::string();
    for (std::uint64_t index = 0; tail.size() + last.size() < written; ++index) {
        tail += transcriptLines(index);
    }
    tail = tail.substr(tail.size() + last.size() - written) + last;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    std::uint64_t done = 0;
    while (ok && done < tail.size()) {
        const ssize_t count = ::pwrite(fd, tail.data() + done, tail.size() - done,
                                       static_cast<off_t>(size - tail.size() + done));
        ok = count > 0;
        done += ok ? static_cast<std::uint64_t>(count) : 0;
    }
    return ::close(fd) == 0 && ok;
}

}  // namespace tirvel::bench
