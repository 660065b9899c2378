#include "TirvelControl/Tool/Bundle.hpp"

#include "TirvelControl/Protocol/ControlProtocol.hpp"
#include "TirvelControl/Services/Files.hpp"
#include "TirvelControl/Services/LazyLibrary.hpp"
#include "TirvelControl/Services/Platform.hpp"

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>

namespace tirvel::Bundle {

namespace {

constexpr std::string_view contentsFolder = "Contents";

// libplist added a format out-parameter to plist_from_memory after 2.2; accept either signature.
template <class Function>
void plistFromMemory(Function function, const char* data, std::uint32_t length, plist_t* plist) {
    if constexpr (std::is_invocable_v<Function, const char*, std::uint32_t, plist_t*>) {
        function(data, length, plist);
    } else {
        function(data, length, plist, nullptr);
    }
}

// The functions of libplist that reading an Info.plist calls. Only a tool inside an application
// bundle reads one, so where the build allows it the library is opened on first use, not at start-up.
struct Plist {
    decltype(&::plist_from_memory) fromMemory;
    decltype(&::plist_free) free;
    decltype(&::plist_get_node_type) nodeType;
    decltype(&::plist_dict_new_iter) newIterator;
    decltype(&::plist_dict_next_item) nextItem;
    decltype(&::plist_get_string_ptr) stringPointer;
    // Keys and iterators come from libplist's malloc and go back to the same C library's free: a
    // static tirvelctl that opens libplist has a second C library with a heap of its own.
    void (*release)(void*);
};

// Null when the library cannot be opened: the Info.plist then counts as unreadable.
const Plist* plist() {
#ifdef TIRVEL_PLIST_LIBRARY
    static const std::optional<Plist> opened = []() -> std::optional<Plist> {
        const char* library = TIRVEL_PLIST_LIBRARY;
        const Plist functions{
            platform::libraryFunction<std::remove_pointer_t<decltype(Plist::fromMemory)>>(
                library, "plist_from_memory"),
            platform::libraryFunction<std::remove_pointer_t<decltype(Plist::free)>>(library, "plist_free"),
            platform::libraryFunction<std::remove_pointer_t<decltype(Plist::nodeType)>>(
                library, "plist_get_node_type"),
            platform::libraryFunction<std::remove_pointer_t<decltype(Plist::newIterator)>>(
                library, "plist_dict_new_iter"),
            platform::libraryFunction<std::remove_pointer_t<decltype(Plist::nextItem)>>(
                library, "plist_dict_next_item"),
            platform::libraryFunction<std::remove_pointer_t<decltype(Plist::stringPointer)>>(
                library, "plist_get_string_ptr"),
            platform::libraryFree(library)};
        if (!functions.fromMemory || !functions.free || !functions.nodeType || !functions.newIterator ||
            !functions.nextItem || !functions.stringPointer || !functions.release) {
            return std::nullopt;
        }
        return functions;
    }();
    return opened ? &*opened : nullptr;
#else
    static const Plist linked{&::plist_from_memory,
                              &::plist_free,
                              &::plist_get_node_type,
                              &::plist_dict_new_iter,
                              &::plist_dict_next_item,
                              &::plist_get_string_ptr,
                              &std::free};
    return &linked;
#endif
}

std::optional<Info> parseInfoPlist(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    const Plist* library = plist();
    if (library == nullptr) {
        return std::nullopt;
    }
    const auto freeNode = [library](void* node) { library->free(static_cast<plist_t>(node)); };
    plist_t parsed = nullptr;
    plistFromMemory(library->fromMemory, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
    std::unique_ptr<void, decltype(freeNode)> root(parsed, freeNode);
    if (parsed == nullptr || library->nodeType(parsed) != PLIST_DICT) {
        return std::nullopt;
    }

    plist_dict_iter iterator = nullptr;
    library->newIterator(parsed, &iterator);
    if (iterator == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<void, void (*)(void*)> iteratorOwner(iterator, library->release);
    Info info;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        library->nextItem(parsed, iterator, &key, &value);
        std::unique_ptr<void, void (*)(void*)> keyOwner(key, library->release);
        if (value == nullptr) {
            break;
        }
        if (key == nullptr) {
            return std::nullopt;
        }
        std::optional<std::string> text;
        if (library->nodeType(value) == PLIST_STRING) {
            std::uint64_t length = 0;
            const char* characters = library->stringPointer(value, &length);
            text = characters ? std::string(characters, static_cast<std::size_t>(length)) : std::string();
        }
        info.values.insert_or_assign(std::string(key), std::move(text));
    }
    return info;
}

}  // namespace

std::optional<std::string> Info::string(const std::string& key) const {
    auto found = values.find(key);
    if (found == values.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<Info> readInfoPlist(const std::string& path) {
    std::optional<std::string> bytes = files::readFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    return parseInfoPlist(*bytes);
}

namespace {

// The Info.plist two folders up from `path`, when that folder is a bundle's Contents.
std::optional<Info> infoAbove(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view folder = path.substr(0, slash);
    slash = folder.rfind('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view contents = folder.substr(0, slash);
    std::size_t nameStart = contents.rfind('/');
    if (nameStart == std::string_view::npos || contents.substr(nameStart + 1) != contentsFolder) {
        return std::nullopt;
    }
    std::string infoPath(contents);
    infoPath += "/Info.plist";
    return readInfoPlist(infoPath);
}

}  // namespace

std::optional<Info> enclosingAppInfo(const std::optional<std::string>& executable) {
    if (!executable || executable->empty()) {
        return std::nullopt;
    }
    // A link to the tool placed elsewhere, for example on the search path, leads back into the bundle.
    const std::optional<std::string> resolved = files::resolvedPath(*executable);
    if (!resolved) {
        return std::nullopt;
    }
    return infoAbove(*resolved);
}

std::optional<Info> runningToolInfo() {
    // The platform layer's path is resolved already; resolving it again costs a readlink per folder.
    const std::optional<std::string> executable = platform::executablePath();
    if (!executable || executable->empty() || executable->front() != '/') {
        return std::nullopt;
    }
    return infoAbove(*executable);
}

std::string versionText(const std::optional<Info>& info) {
    if (info) {
        if (std::optional<std::string> version = info->string("CFBundleShortVersionString")) {
            return *version;
        }
    }
    return "development build";
}

}  // namespace tirvel::Bundle
