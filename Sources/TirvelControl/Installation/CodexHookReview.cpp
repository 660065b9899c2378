#include "TirvelControl/Installation/CodexHookReview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

// Failures are values here, as everywhere in the library; the formatters are never used.
#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
// The depth bound below counts on the parser refusing values nested deeper than this.
#define TOML_MAX_NESTED_VALUES 256
#if __has_include(<toml++/toml.hpp>)
#include <toml++/toml.hpp>
#else
// Releases before 3.4 (Debian's among them) name the header so.
#include <toml++/toml.h>
#endif

namespace tirvel::CodexHookReview {

namespace {

constexpr std::size_t nestedValueLimit = TOML_MAX_NESTED_VALUES;

// toml++ walks the tables it builds recursively, both after parsing and when it frees them, and one
// key of a few hundred thousand dotted parts ran it off the stack; it bounds only the nesting of
// arrays and inline tables. The depth a text can reach is therefore bounded here first, from its
// dots and brackets outside strings and comments: every dot of a table header or key opens a table
// (an array of tables two levels), every bracket one. Dots inside values (1.5, a time's fraction)
// count as well, so the bound never falls short of the depth the parser builds. A thousand levels
// stay far inside the stack even of a sanitized build; Codex writes four.
constexpr std::size_t depthLimit = 1024;

struct Place {
    std::int64_t line;
    std::int64_t column;
};

Place placeOf(std::string_view text, std::size_t at) {
    const std::size_t newline = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const std::size_t from = newline == std::string_view::npos ? 0 : newline + 1;
    std::int64_t column = 1;
    for (std::size_t index = from; index < at; ++index) {
        column += (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80 ? 1 : 0;
    }
    const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(from), '\n');
    return Place{static_cast<std::int64_t>(line) + 1, column};
}

// The index just past the string that opens at `at`. A one-line string ends at the end of its line
// too, where the parser stops with an error.
std::size_t afterString(std::string_view text, std::size_t at) {
    const char quote = text[at];
    const std::string_view fence = quote == '"' ? std::string_view(R"(""")") : std::string_view("'''");
    const bool multiline = text.substr(at, 3) == fence;
    at += multiline ? 3 : 1;
    while (at < text.size()) {
        const char byte = text[at];
        if (byte == '\\' && quote == '"' && (multiline || (at + 1 < text.size() && text[at + 1] != '\n'))) {
            at += 2;
            continue;
        }
        if (byte == '\n' && !multiline) {
            return at;
        }
        if (byte == quote && (!multiline || text.substr(at, 3) == fence)) {
            at += multiline ? 3 : 1;
            // Up to two quotes right after the fence belong to the string's content.
            for (int extra = 0; multiline && extra < 2 && at < text.size() && text[at] == quote; ++extra) {
                ++at;
            }
            return at;
        }
        ++at;
    }
    return at;
}

// Where a text's tables may nest deeper than depthLimit, if anywhere.
std::optional<Place> tooDeep(std::string_view text) {
    std::vector<std::size_t> opened;  // `dots` when each open bracket was opened
    std::size_t header = 0;           // dots of the last table header
    std::size_t dots = 0;             // dots of the line's header, or of the key and value at hand
    bool statementStart = true;
    bool inHeader = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const char byte = text[at];
        switch (byte) {
            case '\n':
                // Only arrays carry a value over to the next line.
                if (opened.empty()) {
                    header = inHeader ? dots : header;
                    dots = 0;
                    statementStart = true;
                    inHeader = false;
                }
                ++at;
                continue;
            case ' ':
            case '\t':
            case '\r':
                ++at;
                continue;
            case '#':
                at = std::min(text.find('\n', at), text.size());
                continue;
            case '"':
            case '\'':
                at = afterString(text, at);
                statementStart = false;
                continue;
            case '.':
                ++dots;
                break;
            case '[':
            case '{':
                if (statementStart && byte == '[' && opened.empty()) {
                    inHeader = true;
                } else if (!inHeader) {
                    opened.push_back(dots);
                }
                break;
            case ']':
            case '}':
                if (!inHeader && !opened.empty()) {
                    dots = opened.back();
                    opened.pop_back();
                }
                break;
            case ',':
                // A sibling starts from where its array or table began.
                if (!opened.empty()) {
                    dots = opened.back();
                }
                break;
            default:
                break;
        }
        statementStart = false;
        if (2 * (header + dots + 2) + std::min(opened.size(), nestedValueLimit + 1) > depthLimit) {
            return placeOf(text, at);
        }
        ++at;
    }
    return std::nullopt;
}

Failure<Problem> fileProblem(Problem::Kind kind, int code = 0) {
    Problem problem;
    problem.kind = kind;
    problem.code = code;
    return failure(std::move(problem));
}

// The whole of a regular file of at most sizeLimit bytes, or why not. Opening does not wait for a
// FIFO's writer, and nothing but a regular file is read: a FIFO would block for ever, a device such
// as /dev/zero would never end.
Result<std::optional<std::string>, Problem> readConfig(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR) {
            return std::optional<std::string>();
        }
        return fileProblem(Problem::Kind::unreadable, code);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return fileProblem(Problem::Kind::unreadable, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return fileProblem(Problem::Kind::notRegular);
    }
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > sizeLimit) {
        return fileProblem(Problem::Kind::tooLarge);
    }
    // The size is a hint: the file may grow while it is read, and the byte past the limit shows it.
    std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (used > sizeLimit) {
                return fileProblem(Problem::Kind::tooLarge);
            }
            text.resize(std::min(2 * text.size(), sizeLimit + 1));
        }
        const ssize_t count = ::read(fd, text.data() + used, text.size() - used);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fileProblem(Problem::Kind::unreadable, errno);
        }
        if (count == 0) {
            break;
        }
        used += static_cast<std::size_t>(count);
    }
    if (used > sizeLimit) {
        return fileProblem(Problem::Kind::tooLarge);
    }
    text.resize(used);
    return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<Records, Problem> records(std::string_view configText) {
    if (const std::optional<Place> place = tooDeep(configText)) {
        Problem problem;
        problem.kind = Problem::Kind::tooDeep;
        problem.line = place->line;
        problem.column = place->column;
        return failure(std::move(problem));
    }
    const toml::parse_result parsed = toml::parse(configText);
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        Problem problem;
        problem.kind = Problem::Kind::syntax;
        problem.line = static_cast<std::int64_t>(error.source().begin.line);
        problem.column = static_cast<std::int64_t>(error.source().begin.column);
        problem.reason = std::string(error.description());
        return failure(std::move(problem));
    }
    Records found;
    const toml::table* hooks = parsed.table().get_as<toml::table>("hooks");
    const toml::table* state = hooks ? hooks->get_as<toml::table>("state") : nullptr;
    if (state == nullptr) {
        return found;
    }
    for (const auto& [key, node] : *state) {
        const toml::table* table = node.as_table();
        if (table == nullptr) {
            continue;
        }
        Record record;
        if (const auto* hash = table->get_as<std::string>("trusted_hash")) {
            record.trusted = !hash->get().empty();
        }
        if (const auto* enabled = table->get_as<bool>("enabled")) {
            record.disabled = !enabled->get();
        }
        found.emplace(std::string(key.str()), record);
    }
    return found;
}

Result<Records, Problem> recordsAt(const std::string& path) {
    auto text = readConfig(path);
    if (!text) {
        return failure(text.error());
    }
    if (!*text) {
        return Records{};
    }
    return records(**text);
}

}  // namespace tirvel::CodexHookReview
