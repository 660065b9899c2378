/* The stand-in application for whole-process timing: accepts one connection at a time, reads one
 * request line, answers with the prepared line and hangs up. It does nothing else, so that the time
 * measured is the client's own. */

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

/* macOS has neither; the peer ignores SIGPIPE there, and its descriptors are not inherited by anyone. */
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif
#ifndef SOCK_CLOEXEC
#define SOCK_CLOEXEC 0
#endif

static char* readFile(const char* path, size_t* length) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        return NULL;
    }
    char* bytes = malloc((size_t)status.st_size + 1);
    size_t used = 0;
    ssize_t got;
    while (bytes && used < (size_t)status.st_size &&
           (got = read(fd, bytes + used, (size_t)status.st_size - used)) > 0) {
        used += (size_t)got;
    }
    close(fd);
    /* The answer is one line whatever the file ends with. */
    while (used > 0 && bytes[used - 1] == '\n') {
        --used;
    }
    bytes[used++] = '\n';
    *length = used;
    return bytes;
}

static int writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t done = send(fd, bytes, length, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return 0;
        }
        bytes += done;
        length -= (size_t)done;
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bench-peer SOCKET ANSWER-FILE\n");
        return 2;
    }
    size_t answerLength = 0;
    char* answer = readFile(argv[2], &answerLength);
    if (answer == NULL) {
        perror(argv[2]);
        return 1;
    }
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    if (strlen(argv[1]) >= sizeof address.sun_path) {
        fprintf(stderr, "bench-peer: socket path too long\n");
        return 1;
    }
    strcpy(address.sun_path, argv[1]);
    /* A socket left by an earlier run that was killed goes; any other kind of file stays. */
    struct stat existing;
    if (lstat(argv[1], &existing) == 0 && S_ISSOCK(existing.st_mode)) {
        unlink(argv[1]);
    }
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, 64) != 0) {
        perror("bench-peer");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);

    size_t capacity = 1 << 16;
    char* request = malloc(capacity);
    for (;;) {
        int client = accept(listener, NULL, NULL);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            perror("bench-peer: accept");
            return 1;
        }
        size_t used = 0;
        int complete = 0;
        while (!complete) {
            if (used == capacity) {
                capacity *= 2;
                request = realloc(request, capacity);
            }
            ssize_t got = recv(client, request + used, capacity - used, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            complete = memchr(request + used, '\n', (size_t)got) != NULL;
            used += (size_t)got;
        }
        if (complete) {
            writeAll(client, answer, answerLength);
        }
        close(client);
    }
}
