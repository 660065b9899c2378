/* Starts a benchmarked program with a file on its standard input, in two ways:
 *
 *   bench-run -c "PROGRAM ARGUMENT... < FILE"   opens the file as standard input and execs the program;
 *                                               hyperfine times this runner with an empty command in the
 *                                               same invocation, and scripts/bench takes that time off,
 *                                               so that the ratios compare the programs alone
 *   bench-run --peak FILE PROGRAM ARGUMENT...   runs the program once and prints its peak resident
 *                                               memory in KiB
 *
 * Words are separated by spaces; there is no quoting. */

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

enum { mostWords = 64 };

static int redirect(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0 || dup2(fd, 0) < 0) {
        perror(path);
        return 0;
    }
    close(fd);
    return 1;
}

static int runCommand(char* command) {
    char* words[mostWords + 1];
    int count = 0;
    const char* input = NULL;
    for (char* word = strtok(command, " "); word != NULL; word = strtok(NULL, " ")) {
        if (strcmp(word, "<") == 0) {
            input = strtok(NULL, " ");
        } else if (count < mostWords) {
            words[count++] = word;
        }
    }
    if (count == 0) {
        return 0;
    }
    words[count] = NULL;
    if (input != NULL && !redirect(input)) {
        return 127;
    }
    execvp(words[0], words);
    perror(words[0]);
    return 127;
}

static int peak(const char* input, char** command) {
    pid_t child = fork();
    if (child == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        if (!redirect(input) || quiet < 0 || dup2(quiet, 1) < 0) {
            _exit(127);
        }
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        perror("bench-run");
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        fprintf(stderr, "bench-run: %s did not run\n", command[0]);
        return 1;
    }
    printf("%ld\n", usage.ru_maxrss);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "-c") == 0) {
        return runCommand(argv[2]);
    }
    if (argc >= 4 && strcmp(argv[1], "--peak") == 0) {
        return peak(argv[2], argv + 3);
    }
    fprintf(stderr, "usage: bench-run -c \"PROGRAM ARGUMENT... < FILE\" | --peak FILE PROGRAM ARGUMENT...\n");
    return 2;
}
