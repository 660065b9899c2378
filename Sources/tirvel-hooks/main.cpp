// tirvel-hooks: the program's words in, its two streams and its exit status out; HooksCommand decides.

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "HooksCommand.hpp"
#include "TirvelControl/Services/Files.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string out;
    std::string err;
    int status = tirvel::hooks::main(arguments, out, err, argc > 0 ? argv[0] : "");
    // Output that cannot be written is a failure a script must see.
    if (!tirvel::files::writeAll(STDOUT_FILENO, out) && status == 0) {
        status = 1;
    }
    tirvel::files::writeAll(STDERR_FILENO, err);
    return status;
}
