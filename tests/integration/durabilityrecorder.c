/*
 * Preloaded into the update daemon by tests: records, in the order they
 * happen, every fsync, fdatasync and syncfs (with the path of the file
 * descriptor) and every file created with O_CREAT, one line each in the
 * file named by DURABILITY_LOG:
 *
 *     fdatasync /fimage/tablet-5.0.0.20/root.img.001
 *     syncfs /fimage
 *     create /usr/share/lipstick/devicelock/.clear-device
 *
 * With DURABILITY_PAUSE set, the first fdatasync of a path that contains
 * DURABILITY_PAUSE_AFTER creates DURABILITY_PAUSE.paused and then waits
 * (at most two minutes) until DURABILITY_PAUSE.go exists, so that a test can
 * act at a known point of the install.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void record(const char *what, const char *path)
{
    const char *logName = getenv("DURABILITY_LOG");
    if (!logName)
        return;
    /* Opening, writing and closing the log can change errno; it is put back at the end so the
       traced program sees the value errno had when record was entered. */
    const int saved = errno;
    char line[4200];
    const int length = snprintf(line, sizeof line, "%s %s\n", what, path);
    /* The log goes through the next open in the lookup chain, not through the open wrapper below:
       with O_CREAT that wrapper would call recordCreation, which calls record again, without end. */
    int (*realOpen)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    const int log = realOpen(logName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log >= 0) {
        /* One write per line: the lines of several threads never mix. */
        if (write(log, line, (size_t)length) < 0) {
        }
        close(log);
    }
    errno = saved;
}

/* Turns the descriptor into a path through its /proc/self/fd link before logging it. If readlink
   fails the line has an empty path; a link longer than 4095 bytes is cut there, since one byte is
   kept for the terminator. */
static void recordFd(const char *what, int fd)
{
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    record(what, path);
}

/* Only the first fdatasync on a matching path in the process pauses. paused is set before the
   wait, so later calls return at once even when the test never creates the go marker. */
static void pauseAfter(int fd)
{
    static int paused;
    const char *pause = getenv("DURABILITY_PAUSE");
    const char *after = getenv("DURABILITY_PAUSE_AFTER");
    if (paused || !pause || !after)
        return;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    if (!strstr(path, after))
        return;
    paused = 1;

    char marker[4200];
    snprintf(marker, sizeof marker, "%s.paused", pause);
    /* The paused line is logged before the marker file exists, so a test that sees the marker also
       finds the line, right after the fdatasync line that recordFd wrote just before. */
    record("paused", path);
    int (*realOpen)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    /* The real open again, so the marker itself is not logged as a create. */
    const int created = realOpen(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (created >= 0)
        close(created);
    snprintf(marker, sizeof marker, "%s.go", pause);
    /* 12000 steps of 10 ms are 120 s, the two-minute limit; after that the install goes on whether
       or not the go marker appeared. */
    const struct timespec step = {0, 10 * 1000 * 1000};
    for (int i = 0; i < 12000 && access(marker, F_OK) != 0; ++i)
        nanosleep(&step, NULL);
}

/* The real call runs first, so a line is logged only once the sync has returned, and its result is
   handed back unchanged whether it succeeded or failed. */
int fsync(int fd)
{
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const int result = real(fd);
    recordFd("fsync", fd);
    return result;
}

int fdatasync(int fd)
{
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    const int result = real(fd);
    recordFd("fdatasync", fd);
    /* The pause comes after the line is logged, so while the daemon waits the log ends with this
       fdatasync. */
    pauseAfter(fd);
    return result;
}

int syncfs(int fd)
{
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
    const int result = real(fd);
    recordFd("syncfs", fd);
    return result;
}

/* Only successful opens with O_CREAT are logged, whether or not the file existed before. An
   absolute path, or one relative to the working directory, is logged as passed, so a relative path
   stays relative; a path relative to another directory descriptor is resolved through the new
   descriptor instead. */
static void recordCreation(int dirfd, const char *path, int flags, int result)
{
    if (result < 0 || !(flags & O_CREAT))
        return;
    if (path[0] == '/' || dirfd == AT_FDCWD) {
        record("create", path);
        return;
    }
    recordFd("create", result);
}

/* open takes a mode argument only when O_CREAT or O_TMPFILE is set; reading one otherwise would
   read an argument never passed, so mode stays 0. va_start needs flags to be the last named
   parameter, which holds in all four wrappers. */
#define OPEN_MODE(flags, mode)                                                                                      \
    mode_t mode = 0;                                                                                                \
    if ((flags) & (O_CREAT | __O_TMPFILE)) {                                                                        \
        va_list arguments;                                                                                          \
        va_start(arguments, flags);                                                                                 \
        mode = va_arg(arguments, mode_t);                                                                           \
        va_end(arguments);                                                                                          \
    }

int open(const char *path, int flags, ...)
{
    OPEN_MODE(flags, mode)
    int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    const int result = real(path, flags, mode);
    /* AT_FDCWD makes recordCreation log the path exactly as the caller passed it. */
    recordCreation(AT_FDCWD, path, flags, result);
    return result;
}

int open64(const char *path, int flags, ...)
{
    OPEN_MODE(flags, mode)
    int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open64");
    const int result = real(path, flags, mode);
    recordCreation(AT_FDCWD, path, flags, result);
    return result;
}

int openat(int dirfd, const char *path, int flags, ...)
{
    OPEN_MODE(flags, mode)
    int (*real)(int, const char *, int, ...) = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
    const int result = real(dirfd, path, flags, mode);
    recordCreation(dirfd, path, flags, result);
    return result;
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    OPEN_MODE(flags, mode)
    int (*real)(int, const char *, int, ...) = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat64");
    const int result = real(dirfd, path, flags, mode);
    recordCreation(dirfd, path, flags, result);
    return result;
}
