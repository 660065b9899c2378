/* The floor for one hook run: a plain C client that reads standard input, connects to the control
 * socket, writes one line, reads one line and prints it. Built with TIRVEL_HASH_INPUT it also hashes
 * its input with 64-bit FNV-1a first, as a permission request's fingerprint must: one serial multiply
 * a byte, which on a 1 MB input costs as much as the rest of the run. */

#include <stdint.h>
#include <stdio.h>

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/* A write may take fewer bytes than offered, so this goes on from where the last one ended: if 60
   of 100 bytes are taken, the next call offers the other 40. Returns 1 once all are written, 0 on
   an error. */
static int writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t done = write(fd, bytes, length);
        if (done <= 0) {
            return 0;
        }
        bytes += done;
        length -= (size_t)done;
    }
    return 1;
}

int main(void) {
    size_t capacity = 1 << 16, used = 0;
    char* input = malloc(capacity);
    ssize_t got;
    while ((got = read(0, input + used, capacity - used - 1)) > 0) {
        used += (size_t)got;
        if (used + 1 == capacity) {
            input = realloc(input, capacity *= 2);
        }
    }
    input[used++] = '\n';
#ifdef TIRVEL_HASH_INPUT
    uint64_t hash = 14695981039346656037ULL;
    for (size_t index = 0; index + 1 < used; ++index) {
        hash = (hash ^ (unsigned char)input[index]) * 1099511628211ULL;
    }
    /* Kept, so that the compiler cannot drop the loop. */
    char digest[17];
    snprintf(digest, sizeof digest, "%016llx", (unsigned long long)hash);
    if (digest[0] == 'x') {
        return 4;
    }
#endif

    const char* path = getenv("TIRVEL_SOCKET");
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (path == NULL || strlen(path) >= sizeof address.sun_path || fd < 0) {
        return 3;
    }
    strcpy(address.sun_path, path);
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0 || !writeAll(fd, input, used)) {
        return 3;
    }

    char answer[4096];
    size_t have = 0;
    while ((got = read(fd, answer + have, sizeof answer - have)) > 0) {
        char* end = memchr(answer + have, '\n', (size_t)got);
        have += (size_t)got;
        if (end != NULL || have == sizeof answer) {
            writeAll(1, answer, have);
            have = 0;
            if (end != NULL) {
                break;
            }
        }
    }
    close(fd);
    return 0;
}
