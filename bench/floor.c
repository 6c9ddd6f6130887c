/* The least a program can do for one state exchange with the service:
 * connect, write the request line, read the answer line and print it. Built
 * static by bench/start.sh, it is the floor that the start-up figures are
 * held against.
 *
 *   floor SOCKET
 */
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    static const char request[] = "{\"t\":\"state\"}\n";
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    char answer[4096];
    size_t taken = 0;
    int fd;
    if (argc != 2 || strlen(argv[1]) >= sizeof address.sun_path) return 2;
    strcpy(address.sun_path, argv[1]);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
    if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != (ssize_t)(sizeof request - 1))
        return 1;
    while (taken < sizeof answer) {
        ssize_t n = recv(fd, answer + taken, sizeof answer - taken, 0);
        if (n <= 0) break;
        taken += (size_t)n;
        if (memchr(answer + taken - n, '\n', (size_t)n)) break;
    }
    close(fd);
    return write(1, answer, taken) == (ssize_t)taken ? 0 : 1;
}
