#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "HooksCommand.hpp"

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string out;
    std::string err;
    int status = tirvel::hooks::main(arguments, out, err, argc > 0 ? argv[0] : "");
    // Output that cannot be written is a failure a script must see.
    if (!writeAll(STDOUT_FILENO, out) && status == 0) {
        status = 1;
    }
    writeAll(STDERR_FILENO, err);
    return status;
}
