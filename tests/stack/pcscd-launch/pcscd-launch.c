/*
 * pcscd-launch: starts a private pcscd that listens on a socket of our choosing.
 *
 *   pcscd-launch [--run-dir DIR] SOCKET CONFDIR [pcscd options...]
 *
 * pcscd's own socket path is compiled in, but it takes a ready listening socket the way systemd
 * hands one over (fd 3, LISTEN_FDS=1, LISTEN_PID=own pid). We bind SOCKET, put it on fd 3 and
 * exec `pcscd -f -c CONFDIR [options...]`; the pid stays the same across exec, so LISTEN_PID is
 * set to our own pid. Clients reach the daemon with PCSCLITE_CSOCK_NAME=SOCKET.
 *
 * pcscd still writes its pid file into /run/pcscd. With --run-dir, where the process may create
 * a mount namespace, DIR is mounted over /run/pcscd for pcscd alone, so parallel instances and a
 * system pcscd never see one another's files; without the privilege, we go on without it.
 *
 * The daemon gets SIGTERM when the process that started us dies, so a killed test run leaves no
 * pcscd behind. The pcscd binary is $PCSCD, else /usr/sbin/pcscd.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

static void usage(void)
{
    fprintf(stderr, "usage: pcscd-launch [--run-dir DIR] SOCKET CONFDIR [pcscd options...]\n");
    exit(2);
}

/* Best effort: give pcscd a /run/pcscd of its own. */
static void privateRunDir(const char *dir)
{
    if (unshare(CLONE_NEWNS) != 0) {
        fprintf(stderr, "pcscd-launch: no private mount namespace (%s); pcscd uses /run/pcscd\n",
                strerror(errno));
        return;
    }
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) {
        fprintf(stderr, "pcscd-launch: mount private: %s\n", strerror(errno));
        return;
    }
    mkdir("/run/pcscd", 0755); /* pcscd would create it itself */
    if (mount(dir, "/run/pcscd", NULL, MS_BIND, NULL) != 0)
        fprintf(stderr, "pcscd-launch: bind %s on /run/pcscd: %s\n", dir, strerror(errno));
}

int main(int argc, char **argv)
{
    int i = 1;
    const char *runDir = NULL;
    if (i + 1 < argc && strcmp(argv[i], "--run-dir") == 0) {
        runDir = argv[i + 1];
        i += 2;
    }
    if (argc - i < 2)
        usage();
    const char *socketPath = argv[i];
    const char *confDir = argv[i + 1];
    int extra = argc - (i + 2);

    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (strlen(socketPath) >= sizeof addr.sun_path) {
        fprintf(stderr, "pcscd-launch: socket path too long: %s\n", socketPath);
        return 2;
    }
    strcpy(addr.sun_path, socketPath);

    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        perror("pcscd-launch: socket");
        return 1;
    }
    unlink(socketPath);
    if (bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        fprintf(stderr, "pcscd-launch: bind %s: %s\n", socketPath, strerror(errno));
        return 1;
    }
    chmod(socketPath, 0777);
    if (listen(fd, 64) != 0) {
        perror("pcscd-launch: listen");
        return 1;
    }
    if (fd != 3) {
        if (dup2(fd, 3) < 0) {
            perror("pcscd-launch: dup2");
            return 1;
        }
        close(fd);
    }
    /* fd 3 must survive the exec */
    int flags = fcntl(3, F_GETFD);
    if (flags >= 0)
        fcntl(3, F_SETFD, flags & ~FD_CLOEXEC);

    if (runDir)
        privateRunDir(runDir);

    char pid[32];
    snprintf(pid, sizeof pid, "%ld", (long)getpid());
    setenv("LISTEN_FDS", "1", 1);
    setenv("LISTEN_PID", pid, 1);
    unsetenv("LISTEN_FDNAMES");

    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) /* the parent is already gone */
        return 1;

    const char *pcscd = getenv("PCSCD");
    if (!pcscd || !*pcscd)
        pcscd = "/usr/sbin/pcscd";
    char **args = calloc((size_t)extra + 5, sizeof *args);
    if (!args)
        return 1;
    int n = 0;
    args[n++] = (char *)pcscd;
    args[n++] = "-f";
    args[n++] = "-c";
    args[n++] = (char *)confDir;
    for (int k = 0; k < extra; ++k)
        args[n++] = argv[i + 2 + k];
    args[n] = NULL;
    execv(pcscd, args);
    fprintf(stderr, "pcscd-launch: exec %s: %s\n", pcscd, strerror(errno));
    return 127;
}
