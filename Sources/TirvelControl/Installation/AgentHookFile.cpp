#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <vector>

#include "TirvelControl/Installation/AgentHooks.hpp"
#include "TirvelControl/Services/Files.hpp"
#include "TirvelControl/Services/Platform.hpp"
#include "TirvelControl/Services/Text.hpp"

namespace tirvel {

namespace {

using Error = AgentHookFile::Error;

constexpr std::string_view backupSuffix = ".tirvel-backup";
// The kernel gives up on link chains at about this length too.
constexpr int linkHopLimit = 40;

Failure<Error> fileFailure(FileError::Operation operation, std::string path, int code) {
    return failure(Error(FileError{operation, std::move(path), code}));
}

std::string parentOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

std::string nameOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string joined(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

bool isMissing(int code) {
    return code == ENOENT || code == ENOTDIR;
}

// Pushes the parts of `path` between its slashes onto `pending`, last first, so that the next part to
// walk is at the back.
void pushParts(std::vector<std::string>& pending, std::string_view path) {
    const std::size_t first = pending.size();
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > begin) {
            pending.emplace_back(path.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
}

// `walked` (a path without links, empty for the root) followed by the parts still pending.
std::string withPending(std::string walked, const std::vector<std::string>& pending) {
    for (auto part = pending.rbegin(); part != pending.rend(); ++part) {
        walked.push_back('/');
        walked.append(*part);
    }
    return walked.empty() ? std::string("/") : walked;
}

// The settings file with every symbolic link resolved, its own name included, even when the last
// link dangles (a dotfiles link whose target is not written yet is created at the target). A folder
// that does not exist leaves the rest of the path as it is: reading finds nothing and writing fails
// there.
//
// Links are followed here, part by part, rather than by the kernel, so its refusal to follow another
// user's link in a shared sticky folder does not apply: with the agent's folder in /tmp, a planted
// link would turn the change into a rewrite of any JSON file the caller can write. So a link is
// followed only when it is the caller's or root's, as protected_symlinks has it, and in every folder
// rather than in sticky ones alone: under sudo, a user's link must not lead root into another user's
// files.
Result<std::string, Error> resolved(const std::string& path) {
    const uid_t caller = ::geteuid();
    std::vector<std::string> pending;
    pushParts(pending, path);
    std::string walked;
    if (!path.starts_with('/')) {
        walked = files::currentDirectory();
        if (walked.empty()) {
            return fileFailure(FileError::Operation::read, path, errno);
        }
        if (walked == "/") {
            walked.clear();
        }
    }
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            // `walked` holds no links, so its parent is the folder ".." leads to.
            walked.resize(std::min(walked.size(), walked.rfind('/')));
            continue;
        }
        std::string candidate = walked + "/" + part;
        struct stat status {};
        if (::lstat(candidate.c_str(), &status) != 0) {
            const int code = errno;
            if (isMissing(code)) {
                return withPending(std::move(candidate), pending);
            }
            return fileFailure(FileError::Operation::read, withPending(std::move(candidate), pending), code);
        }
        if (!S_ISLNK(status.st_mode)) {
            walked = std::move(candidate);
            continue;
        }
        if (status.st_uid != caller && status.st_uid != 0) {
            return failure(Error(AgentHooks::Problem::foreignLink(std::move(candidate))));
        }
        if (++hops > linkHopLimit) {
            return fileFailure(FileError::Operation::read, path, ELOOP);
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
        if (length < 0) {
            return fileFailure(FileError::Operation::read, candidate, errno);
        }
        if (static_cast<std::size_t>(length) >= target.size()) {
            return fileFailure(FileError::Operation::read, candidate, ENAMETOOLONG);
        }
        target.resize(static_cast<std::size_t>(length));
        if (target.starts_with('/')) {
            walked.clear();
        }
        pushParts(pending, target);
    }
    return walked.empty() ? std::string("/") : walked;
}

struct Owner {
    uid_t user = 0;
    gid_t group = 0;
};

// A settings file as it was read: its text, absent when nothing is there, its permission bits and
// its owner.
struct Reading {
    std::optional<std::string> text;
    std::optional<mode_t> mode;
    std::optional<Owner> owner;
};

// The whole file, or absent when nothing is there. Anything but a regular file is refused rather
// than read: a FIFO would block forever and a device would never end. `location` is resolved, so a
// link found there now was put there since, and it was not checked: it is not followed either.
Result<Reading, Error> readText(const std::string& location) {
    const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        const int code = errno;
        if (isMissing(code)) {
            return Reading{};
        }
        return fileFailure(FileError::Operation::read, location, code);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int code = errno;
        ::close(fd);
        return fileFailure(FileError::Operation::read, location, code);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return fileFailure(FileError::Operation::read, location, S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    }
    std::optional<std::string> read = files::readAll(fd);
    const int code = errno;
    ::close(fd);
    if (!read) {
        return fileFailure(FileError::Operation::read, location, code);
    }
    std::string content = std::move(*read);
    if (!text::isValidUTF8(content)) {
        return failure(Error(AgentHooks::Problem::syntax(1)));
    }
    return Reading{std::move(content), status.st_mode & 07777, Owner{status.st_uid, status.st_gid}};
}

// A new content for `path`, fully written to an owner-only temporary file in the same folder and on
// disk, waiting to be renamed over `path`: a reader, or a crash at any moment, sees the old file or
// the new one and never a mix. The temporary file gets its final owner and permission bits before the
// first byte is written, so that it never holds the content with the wrong ones, not even under its
// temporary name. The old file is never removed first.
Result<std::string, Error> stage(const std::string& path, std::string_view content, mode_t mode,
                                 const std::optional<Owner>& owner, FileError::Operation operation) {
    std::string temporary = joined(parentOf(path), "." + nameOf(path) + ".tirvel-XXXXXX");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return fileFailure(operation, path, errno);
    }
    auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return fileFailure(operation, path, code);
    };
    // The owner first: changing it may clear the set-user and set-group bits that the mode restores.
    if (owner && ::fchown(fd, owner->user, owner->group) != 0) {
        return abandon(errno);
    }
    if (::fchmod(fd, mode) != 0) {
        return abandon(errno);
    }
    if (!files::writeAll(fd, content) || !platform::flushToDisk(fd)) {
        return abandon(errno);
    }
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return fileFailure(operation, path, code);
    }
    return temporary;
}

Result<std::monostate, Error> commit(const std::string& temporary, const std::string& path,
                                     FileError::Operation operation) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return fileFailure(operation, path, code);
    }
    return std::monostate();
}

// After the renames the content is sound; a folder that cannot be flushed only weakens durability,
// so it is not reported as a failed write.
void flushFolder(const std::string& path) {
    const int folderFD = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFD >= 0) {
        platform::flushToDisk(folderFD);
        ::close(folderFD);
    }
}

// Whether the file at `location` is still what was read: nothing then and now, or the same bytes.
// Content, not dates, decides: file times are coarser than two quick writes, and an editor that saves
// the same text again has changed nothing worth starting over for.
bool unchangedSince(const std::string& location, const std::optional<std::string>& before) {
    const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return !before && isMissing(errno);
    }
    struct stat status {};
    bool same = before && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<std::size_t>(status.st_size) == before->size();
    if (same) {
        const std::optional<std::string> content = files::readAll(fd);
        same = content && *content == *before;
    }
    ::close(fd);
    return same;
}

// How often a change starts over from a file that another program changed meanwhile.
constexpr int changeAttempts = 5;

auto addingStep(AgentHooks::Agent agent, std::string_view toolPath) {
    return [agent, toolPath](const std::optional<std::string>& old)
               -> Result<std::optional<std::string>, AgentHooks::Problem> {
        auto next = AgentHooks::adding(old, agent, toolPath);
        if (!next) {
            return failure(next.error());
        }
        return std::optional<std::string>(std::move(next).value());
    };
}

auto removingStep(AgentHooks::Agent agent) {
    return [agent](const std::optional<std::string>& old) { return AgentHooks::removing(old, agent); };
}

}  // namespace

std::string FileError::systemText() const {
    return files::errorText(code);
}

bool AgentHookFile::Edit::changes() const {
    return after && (!before || !text::canonicallyEqual(*before, *after));
}

std::string AgentHookFile::folder() const {
    return relocated ? *relocated : joined(home, agent.folder());
}

std::string AgentHookFile::displayFolder() const {
    if (!relocated) {
        return "~/" + std::string(agent.folder());
    }
    std::string prefix = home;
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    const std::string& path = *relocated;
    if (!prefix.empty() && prefix != "/" && path.starts_with(prefix) &&
        (path.size() == prefix.size() || path[prefix.size()] == '/')) {
        return "~" + path.substr(prefix.size());
    }
    return path;
}

std::string AgentHookFile::url() const {
    return joined(folder(), agent.file());
}

std::string AgentHookFile::displayPath() const {
    return joined(displayFolder(), agent.file());
}

bool AgentHookFile::isSetUp() const {
    struct stat status {};
    return ::stat(folder().c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string AgentHookFile::backupPath(std::string_view location) {
    std::string path(location);
    path.append(backupSuffix);
    return path;
}

Result<AgentHooks::State, Error> AgentHookFile::state(std::string_view toolPath) const {
    auto location = resolved(url());
    if (!location) {
        return failure(location.error());
    }
    auto old = readText(*location);
    if (!old) {
        return failure(old.error());
    }
    auto found = AgentHooks::state(old->text, agent, toolPath);
    if (!found) {
        return failure(Error(found.error()));
    }
    return *found;
}

namespace {

// Who the written files belong to; absent leaves them the caller's. Only root writes for others, as
// in `sudo tirvel-hooks add --home /home/alice`: the files stay the owner's, or she and the agent
// running as her could no longer read her settings and permission rules. A file made there for the
// first time is given to the owner of its folder, as if she had made it herself.
std::optional<Owner> writtenOwner(const std::optional<Owner>& read, const std::string& location) {
    if (::geteuid() != 0) {
        return std::nullopt;
    }
    if (read) {
        return read;
    }
    struct stat folder {};
    if (::stat(parentOf(location).c_str(), &folder) != 0) {
        return std::nullopt;
    }
    return Owner{folder.st_uid, folder.st_gid};
}

struct Plan {
    AgentHookFile::Edit edit;
    std::optional<mode_t> mode;  // of the file as it was read
    std::optional<Owner> owner;  // the same
};

Result<Plan, Error> plan(const std::string& url, const AgentHookFile::Step& step) {
    auto location = resolved(url);
    if (!location) {
        return failure(location.error());
    }
    auto old = readText(*location);
    if (!old) {
        return failure(old.error());
    }
    auto next = step(old->text);
    if (!next) {
        return failure(Error(next.error()));
    }
    return Plan{{std::move(*location), std::move(old->text), std::move(next).value()}, old->mode, old->owner};
}

}  // namespace

Result<AgentHookFile::Edit, Error> AgentHookFile::planned(const Step& step) const {
    auto planning = plan(url(), step);
    if (!planning) {
        return failure(planning.error());
    }
    return std::move(planning->edit);
}

Result<AgentHookFile::Change, Error> AgentHookFile::change(
    const Step& step, const std::function<void()>& beforeReplacing) const {
    std::string location;
    for (int attempt = 0; attempt < changeAttempts; ++attempt) {
        auto planning = plan(url(), step);
        if (!planning) {
            return failure(planning.error());
        }
        Edit& edit = planning->edit;
        if (!edit.changes()) {
            return Change{Outcome::unchanged, std::move(edit.location), std::nullopt};
        }
        location = edit.location;
        // The bits of the file that was read: the new content carries its secrets even when another
        // program removes the file before the rename.
        const std::optional<mode_t> kept = planning->mode;
        const std::optional<Owner> owner = writtenOwner(planning->owner, edit.location);
        std::optional<std::string> backup;
        std::optional<std::string> stagedBackup;
        if (edit.before) {
            backup = backupPath(edit.location);
            // A settings file can hold secrets: the backup is never more readable than the file.
            auto staged =
                stage(*backup, *edit.before, kept.value_or(0600), owner, FileError::Operation::writeBackup);
            if (!staged) {
                return failure(staged.error());
            }
            stagedBackup = std::move(staged).value();
        }
        const mode_t mode = kept ? *kept : static_cast<mode_t>(0666 & ~platform::currentUmask());
        auto staged = stage(edit.location, *edit.after, mode, owner, FileError::Operation::write);
        if (!staged) {
            // As when the backup is written first: it stays, the settings file keeps its old content.
            if (stagedBackup) {
                auto backedUp = commit(*stagedBackup, *backup, FileError::Operation::writeBackup);
                if (!backedUp) {
                    return failure(backedUp.error());
                }
            }
            return failure(staged.error());
        }
        if (beforeReplacing) {
            beforeReplacing();
        }
        // Everything is written but the renames, so the window in which another program's change can
        // still be lost is as short as it gets without a lock that editors and agents would not take.
        if (!unchangedSince(edit.location, edit.before)) {
            if (stagedBackup) {
                ::unlink(stagedBackup->c_str());
            }
            ::unlink(staged->c_str());
            continue;
        }
        if (stagedBackup) {
            auto backedUp = commit(*stagedBackup, *backup, FileError::Operation::writeBackup);
            if (!backedUp) {
                ::unlink(staged->c_str());
                return failure(backedUp.error());
            }
        }
        auto replaced = commit(*staged, edit.location, FileError::Operation::write);
        if (!replaced) {
            return failure(replaced.error());
        }
        flushFolder(edit.location);
        const Outcome outcome = backup ? Outcome::replaced : Outcome::created;
        return Change{outcome, std::move(edit.location), std::move(backup)};
    }
    return fileFailure(FileError::Operation::changedMeanwhile, location, EAGAIN);
}

Result<AgentHookFile::Edit, Error> AgentHookFile::adding(std::string_view toolPath) const {
    return planned(addingStep(agent, toolPath));
}

Result<AgentHookFile::Edit, Error> AgentHookFile::removing() const {
    return planned(removingStep(agent));
}

Result<AgentHookFile::Change, Error> AgentHookFile::add(std::string_view toolPath) const {
    return change(addingStep(agent, toolPath));
}

Result<AgentHookFile::Change, Error> AgentHookFile::remove() const {
    return change(removingStep(agent));
}

}  // namespace tirvel
