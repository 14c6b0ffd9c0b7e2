/* Makes the n-th write, fsync, rename or close on a file under one folder
 * fail, fall short or be interrupted, so that the tests can prove a save
 * whole at every point where the disk can let it down. Preloaded into the
 * program under test (LD_PRELOAD); set up from the environment:
 *
 *   SW_FAULT_CALL   write | fsync | rename | close
 *   SW_FAULT_AT     n: the n-th such call on a file under SW_FAULT_UNDER
 *   SW_FAULT_KIND   fail (ENOSPC for writes, EIO otherwise) | short | eintr
 *                   (the last two for writes only)
 *   SW_FAULT_UNDER  the folder whose files count
 *   SW_FAULT_FIRED  a file created when the fault is injected, so that the
 *                   test knows the n-th call was reached
 *
 * Only descriptors open for writing count for close: closing what was read
 * cannot lose data. Without SW_FAULT_CALL every call passes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long counted;

static const char* Env(const char* name) {
    const char* value = getenv(name);
    return value && *value ? value : NULL;
}

static int Under(const char* path) {
    const char* folder = Env("SW_FAULT_UNDER");
    size_t n = folder ? strlen(folder) : 0;
    return folder && strncmp(path, folder, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

static int FdUnder(int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    return Under(path);
}

/* True when this call is the one to fail. */
static int Fires(const char* call, int counts) {
    const char* chosen = Env("SW_FAULT_CALL");
    const char* at = Env("SW_FAULT_AT");
    if (!chosen || !at || strcmp(chosen, call) != 0 || !counts) return 0;
    if (__atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST) != atol(at)) return 0;
    const char* fired = Env("SW_FAULT_FIRED");
    if (fired) {
        int (*realOpen)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
        int (*realClose)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
        int fd = realOpen(fired, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) realClose(fd);
    }
    return 1;
}

static const char* Kind(void) {
    const char* kind = Env("SW_FAULT_KIND");
    return kind ? kind : "fail";
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static ssize_t (*next)(int, const void*, size_t);
    if (!next) next = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (Fires("write", fd > STDERR_FILENO && FdUnder(fd))) {
        if (strcmp(Kind(), "short") == 0 && count > 1) return next(fd, buffer, count / 2);
        errno = strcmp(Kind(), "eintr") == 0 ? EINTR : ENOSPC;
        return -1;
    }
    return next(fd, buffer, count);
}

int fsync(int fd) {
    static int (*next)(int);
    if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (Fires("fsync", FdUnder(fd))) {
        errno = EIO;
        return -1;
    }
    return next(fd);
}

int rename(const char* from, const char* to) {
    static int (*next)(const char*, const char*);
    if (!next) next = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    if (Fires("rename", Under(to))) {
        errno = EIO;
        return -1;
    }
    return next(from, to);
}

int close(int fd) {
    static int (*next)(int);
    if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "close");
    int flags = fcntl(fd, F_GETFL);
    int writable = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
    if (Fires("close", fd > STDERR_FILENO && writable && FdUnder(fd))) {
        /* Linux releases the descriptor even when close reports an error. */
        next(fd);
        errno = EIO;
        return -1;
    }
    return next(fd);
}
