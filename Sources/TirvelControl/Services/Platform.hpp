#pragma once

// The operating-system facilities that differ between macOS and Linux, behind one interface.

#include <sys/types.h>
#include <cstddef>
#include <optional>
#include <string>

namespace tirvel::platform {

// A Unix socket path has at most this many UTF-8 bytes on every platform.
inline constexpr std::size_t socketPathLimit = 103;

// $HOME when set and not empty, else the password database's entry for the real user.
std::string homeFolder();
// macOS: ~/Library/Application Support. Elsewhere: $XDG_DATA_HOME when absolute, else ~/.local/share.
std::string applicationSupportFolder();
// The running executable's path with symbolic links resolved, or absent.
std::optional<std::string> executablePath();

// Flags for send() that keep a write to a closed peer from raising SIGPIPE (MSG_NOSIGNAL on Linux).
int sendFlags();
// Sets the per-socket option that suppresses SIGPIPE where the platform has one (SO_NOSIGPIPE).
void suppressBrokenPipe(int fd);
// The effective user id of a connected Unix socket's peer, or absent when the query fails.
std::optional<uid_t> peerUserID(int fd);
// The short name of the process at the other end of a connected Unix socket (such as "sshd" for a
// socket that OpenSSH forwards), or absent where the platform cannot tell.
std::optional<std::string> peerProcessName(int fd);

// The process's file-creation mask, read without changing it where the system allows.
mode_t currentUmask();
// Flushes a file's data to the medium, not just to the drive's cache; false when that fails.
bool flushToDisk(int fd);
// Maps the pages of a large buffer that is about to be written whole in one system call, where the
// platform can, instead of taking a page fault for each of them. Nothing else changes: a failure only
// leaves the faults to happen one by one.
void prefault(void* data, std::size_t size);
// Whether the processor runs AVX2 instructions (x86-64 only; false elsewhere). macOS says so through
// sysctl: its compiler runtime need not have the CPU model that __builtin_cpu_supports reads.
bool hasAVX2();

}  // namespace tirvel::platform
