/* Times two programs side by side, each run with a file on its standard input:
 *
 *   bench-run PAIRS FILE-A PROGRAM-A... -- FILE-B PROGRAM-B...
 *
 * runs A, then B, then A again and so on, PAIRS times each (after a few unrecorded pairs), so that a
 * change in the machine's load falls on both alike. For every pair it prints one line:
 *
 *   A-NANOSECONDS B-NANOSECONDS A-MINOR-FAULTS B-MINOR-FAULTS A-PEAK-KIB B-PEAK-KIB
 *
 * A run is timed from just before vfork (which copies nothing of the runner, so that what is timed is
 * the program's own start and work) to the end of wait4, and its minor page faults and peak
 * resident memory come from wait4's resource usage, so they are the child's alone. Standard output
 * goes to /dev/null. A run that exits with a failure status ends the measurement. */

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Short measurements (a handful of heavy runs) skip the warm-up. */
static long warmupPairs(long pairs) {
    return pairs >= 50 ? 5 : 0;
}

struct Run {
    long long nanoseconds;
    long faults;
    long peak;
};

static long long now(void) {
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return (long long)clock.tv_sec * 1000000000LL + clock.tv_nsec;
}

static int runOnce(const char* input, char** command, struct Run* run) {
    const long long start = now();
    pid_t child = vfork();
    if (child == 0) {
        int in = open(input, O_RDONLY);
        int quiet = open("/dev/null", O_WRONLY);
        if (in < 0 || quiet < 0 || dup2(in, 0) < 0 || dup2(quiet, 1) < 0) {
            _exit(127);
        }
        execv(command[0], command);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        perror("bench-run");
        return 0;
    }
    run->nanoseconds = now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench-run: %s failed (status %d)\n", command[0], status);
        return 0;
    }
    run->faults = usage.ru_minflt;
    run->peak = usage.ru_maxrss;
    return 1;
}

int main(int argc, char** argv) {
    int separator = 0;
    for (int index = 1; index < argc; ++index) {
        if (strcmp(argv[index], "--") == 0) {
            separator = index;
            break;
        }
    }
    /* PAIRS FILE-A PROGRAM-A -- FILE-B PROGRAM-B at the least. */
    const long pairs = argc > 1 ? strtol(argv[1], NULL, 10) : 0;
    if (pairs <= 0 || separator < 4 || argc - separator < 3) {
        fprintf(stderr, "usage: bench-run PAIRS FILE-A PROGRAM-A... -- FILE-B PROGRAM-B...\n");
        return 2;
    }
    argv[separator] = NULL;
    const char* inputA = argv[2];
    char** commandA = argv + 3;
    const char* inputB = argv[separator + 1];
    char** commandB = argv + separator + 2;
    for (long pair = 0; pair < pairs + warmupPairs(pairs); ++pair) {
        struct Run a, b;
        if (!runOnce(inputA, commandA, &a) || !runOnce(inputB, commandB, &b)) {
            return 1;
        }
        if (pair >= warmupPairs(pairs)) {
            printf("%lld %lld %ld %ld %ld %ld\n", a.nanoseconds, b.nanoseconds, a.faults, b.faults, a.peak,
                   b.peak);
        }
    }
    return 0;
}
