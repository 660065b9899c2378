/*
 * Parses maps written as from=to pairs separated by colons and applies them to paths, then checks
 * the error for values that do not parse. A path that no pair covers comes back unchanged,
 * relative paths included. A failed parse yields a Problem holding the kind of mistake and the
 * position of the pair, counted from 0.
 */
#include "TirvelControl/Services/FolderMap.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tirvel {
namespace {

TEST(FolderMap, MapsByWholeComponentsAndTheLongestPrefix) {
    struct Case {
        const char* map;
        const char* path;
        const char* expected;
    };
    // The longest matching prefix wins wherever it stands in the list, so both orders of
    // "/home/me" and "/home/me/src" appear. Mapping to or from the root must neither double nor
    // lose a slash: "/remote=/" turns "/remote/app" into "/app" and "/remote" into "/". Empty
    // pairs, as in "::/a=/b:", are skipped.
    const Case cases[] = {
        {"/home/me/src=/Users/me/src", "/home/me/src/app", "/Users/me/src/app"},
        {"/home/me/src=/Users/me/src", "/home/me/src", "/Users/me/src"},
        {"/home/me/src=/Users/me/src", "/home/me/srcx", "/home/me/srcx"},
        {"/home/me/src=/Users/me/src", "/home/me", "/home/me"},
        {"/home/me/src=/Users/me/src", "relative/app", "relative/app"},
        {"/home/me/src/=/Users/me/src/", "/home/me/src/app", "/Users/me/src/app"},
        {"/home/me=/Users/me:/home/me/src=/Volumes/src", "/home/me/src/app", "/Volumes/src/app"},
        {"/home/me/src=/Volumes/src:/home/me=/Users/me", "/home/me/notes", "/Users/me/notes"},
        {"/workspaces=/Users/me/Code", "/workspaces/app/sub", "/Users/me/Code/app/sub"},
        {"/=/mnt/remote", "/srv/app", "/mnt/remote/srv/app"},
        {"/=/mnt/remote", "/", "/mnt/remote"},
        {"/remote=/", "/remote/app", "/app"},
        {"/remote=/", "/remote", "/"},
        {"::/a=/b:", "/a/c", "/b/c"},
        {"", "/a/c", "/a/c"},
    };
    for (const Case& c : cases) {
        const auto map = FolderMap::parse(c.map);
        ASSERT_TRUE(map) << c.map;
        EXPECT_EQ(map->map(c.path), c.expected) << c.map << " " << c.path;
    }
}

TEST(FolderMap, MalformedValuesSayWhichPairAndWhy) {
    using Kind = FolderMap::Problem::Kind;
    struct Case {
        const char* map;
        FolderMap::Problem problem;
    };
    // An empty side counts as not absolute. Duplicates are found after trailing slashes are
    // dropped, so "/a/" repeats "/a" and the second pair, number 1, is blamed.
    const Case cases[] = {
        {"/home/me", {Kind::noEquals, 0}},
        {"/a=/b:/home/me", {Kind::noEquals, 1}},
        {"home=/Users/me", {Kind::notAbsolute, 0}},
        {"/home=Users", {Kind::notAbsolute, 0}},
        {"=/x", {Kind::notAbsolute, 0}},
        {"/a=", {Kind::notAbsolute, 0}},
        {"/a=/b:/a/=/c", {Kind::duplicate, 1}},
    };
    for (const Case& c : cases) {
        const auto map = FolderMap::parse(c.map);
        ASSERT_FALSE(map) << c.map;
        EXPECT_EQ(map.error(), c.problem) << c.map;
    }
}

}  // namespace
}  // namespace tirvel
