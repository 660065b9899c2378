#pragma once

// A folder for the benchmarks' generated files, removed with everything in it when the program ends.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tirvel::bench {

inline const std::filesystem::path& scratchFolder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            const char* base = std::getenv("TMPDIR");
            std::string pattern =
                std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tirvel-bench-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) {
                throw std::runtime_error("cannot make a scratch folder");
            }
            path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

}  // namespace tirvel::bench
