/* Watches every process's command line for passwords: any local account reads them in
 * /proc/PID/cmdline, so a password given to a client as an argument is everyone's for as long
 * as the client runs (or until it overwrites its arguments, which is no protection either).
 *   cmdline-watch NAME...
 * Each NAME is an environment variable holding a password: the passwords come from the
 * environment, never from this program's own command line. About every 10 ms it reads the
 * command line of every process and reports on standard error each process whose command line
 * holds one of them, naming the variable, the process and its parent, with every password
 * masked: nothing it writes ever holds one. It says on standard error when its first look is
 * done. It runs until SIGTERM, SIGINT or SIGHUP or until the run ends (the process whose id is
 * in CMDLINE_WATCH_RUN, else the one that started it), looks once more, then names again every
 * process it caught and exits 1 when there was one, 0 when there was none, 2 when it could not
 * watch at all. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

/* Between two looks at every process: the leaks seen on this machine lasted 30 ms and more. */
enum { kPeriodMs = 10 };
/* Shorter values would match by chance; the test servers' passwords have 32 characters. */
enum { kMinPasswordLength = 8 };
/* A command line is read up to this much: arguments hold SQL at times, never megabytes. */
enum { kMaxCmdline = 1 << 20 };
/* What a report shows of one command line, and how many reports are kept for the end. */
enum { kShown = 400, kMaxKept = 200 };

struct secret
{
    const char* name;
    const char* value;
    size_t length;
};

static struct secret* secrets;
static int secretCount;
static volatile sig_atomic_t stopping;
static char* buffer;
static int procFd = -1;
static char* kept[kMaxKept];
static int keptCount;
static long caught;
/* The processes reported, each with its command line's hash: one is reported once per
 * command line, however many looks find it. */
struct seen
{
    long pid;
    unsigned long hash;
};
static struct seen* seenList;
static size_t seenCount;
static size_t seenCapacity;

static void onSignal(int sig)
{
    (void)sig;
    stopping = 1;
}

/* Reads /proc/PID/FILE into buffer; its length, or -1 when the process is gone or unreadable. */
static long readProcFile(const char* pid, const char* file)
{
    char path[64];
    snprintf(path, sizeof path, "%s/%s", pid, file);
    const int fd = openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    long total = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer + total, (size_t)(kMaxCmdline - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += n;
        if (total == kMaxCmdline)
            break;
    }
    close(fd);
    return total;
}

/* The command line in buffer[0..length) as one printable line of at most kShown - 1 characters:
 * arguments separated by spaces, every password replaced by its variable's name in angle
 * brackets, control characters by '?'. */
static void describe(long length, char* out)
{
    size_t o = 0;
    long i = 0;
    while (i < length && o + 1 < kShown) {
        int masked = 0;
        for (int s = 0; s < secretCount; ++s) {
            const struct secret* sec = &secrets[s];
            if ((size_t)(length - i) >= sec->length
                && memcmp(buffer + i, sec->value, sec->length) == 0) {
                const int n = snprintf(out + o, kShown - o, "<%s>", sec->name);
                o = n < 0 ? o : o + (size_t)n;
                if (o >= kShown)
                    o = kShown - 1;
                i += (long)sec->length;
                masked = 1;
                break;
            }
        }
        if (masked)
            continue;
        const unsigned char c = (unsigned char)buffer[i++];
        out[o++] = c == 0 ? ' ' : (isprint(c) ? (char)c : '?');
    }
    while (o > 0 && out[o - 1] == ' ')
        --o;
    out[o] = 0;
}

/* The parent's pid and command line (described as above) of process `pid`. */
static void describeParent(const char* pid, char* out, long* parent)
{
    *parent = -1;
    strcpy(out, "?");
    const long n = readProcFile(pid, "stat");
    if (n <= 0)
        return;
    buffer[n < kMaxCmdline ? n : kMaxCmdline - 1] = 0;
    /* The name in parentheses may itself hold ") ": the state and the parent follow the last. */
    const char* end = strrchr(buffer, ')');
    char state;
    if (!end || sscanf(end + 1, " %c %ld", &state, parent) != 2)
        return;
    char ppid[32];
    snprintf(ppid, sizeof ppid, "%ld", *parent);
    const long length = readProcFile(ppid, "cmdline");
    if (length > 0)
        describe(length, out);
}

static void report(const char* pid, long length)
{
    const struct secret* found = NULL;
    for (int s = 0; s < secretCount && !found; ++s) {
        if (memmem(buffer, (size_t)length, secrets[s].value, secrets[s].length))
            found = &secrets[s];
    }
    if (!found)
        return;
    const long p = atol(pid);
    unsigned long hash = 5381;
    for (long i = 0; i < length; ++i)
        hash = hash * 33 + (unsigned char)buffer[i];
    for (size_t i = 0; i < seenCount; ++i) {
        if (seenList[i].pid == p && seenList[i].hash == hash)
            return;
    }
    if (seenCount == seenCapacity) {
        const size_t capacity = seenCapacity ? 2 * seenCapacity : 64;
        struct seen* grown = realloc(seenList, capacity * sizeof *grown);
        if (!grown)
            return;
        seenList = grown;
        seenCapacity = capacity;
    }
    seenList[seenCount++] = (struct seen) {p, hash};
    char line[kShown];
    describe(length, line);
    char parentLine[kShown];
    long parent = -1;
    describeParent(pid, parentLine, &parent);
    char message[3 * kShown];
    snprintf(message, sizeof message,
             "cmdline-watch: the password in %s on the command line of process %ld: %s "
             "(started by process %ld: %s)\n",
             found->name, p, line, parent, parentLine);
    fputs(message, stderr);
    ++caught;
    if (keptCount < kMaxKept)
        kept[keptCount++] = strdup(message);
}

static int alive(pid_t pid)
{
    return pid > 1 && (kill(pid, 0) == 0 || errno != ESRCH);
}

/* One look at every process in `proc`, the listing of /proc. */
static void look(DIR* proc, pid_t self)
{
    rewinddir(proc);
    const struct dirent* entry;
    while ((entry = readdir(proc)) != NULL) {
        const char* name = entry->d_name;
        if (!isdigit((unsigned char)name[0]) || atol(name) == (long)self)
            continue;
        const long length = readProcFile(name, "cmdline");
        if (length > 0)
            report(name, length);
    }
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fputs("usage: cmdline-watch NAME... (environment variables that hold passwords)\n", stderr);
        return 2;
    }
    secrets = calloc((size_t)argc, sizeof *secrets);
    buffer = malloc(kMaxCmdline);
    if (!secrets || !buffer)
        return 2;
    for (int i = 1; i < argc; ++i) {
        const char* value = getenv(argv[i]);
        if (!value || strlen(value) < kMinPasswordLength) {
            fprintf(stderr, "cmdline-watch: %s holds no password of %d characters or more\n",
                    argv[i], kMinPasswordLength);
            return 2;
        }
        secrets[secretCount++] = (struct secret) {argv[i], value, strlen(value)};
    }

    /* The run it watches: the process named by CMDLINE_WATCH_RUN, else the one that started it.
     * A run may end before the watcher gets this far: naming it in the environment leaves no
     * room for taking whoever adopted the watcher for the run. */
    const char* named = getenv("CMDLINE_WATCH_RUN");
    const pid_t run = named ? (pid_t)atol(named) : getppid();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
    /* However the run ends, the watcher ends with it. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!alive(run))
        stopping = 1;

    const pid_t self = getpid();
    DIR* proc = opendir("/proc");
    if (!proc) {
        perror("cmdline-watch: /proc");
        return 2;
    }
    procFd = dirfd(proc);
    look(proc, self);
    fputs("cmdline-watch: watching every command line for the passwords in", stderr);
    for (int s = 0; s < secretCount; ++s)
        fprintf(stderr, "%s %s", s == 0 ? "" : ",", secrets[s].name);
    fputc('\n', stderr);
    const struct timespec period = {0, kPeriodMs * 1000000L};
    while (!stopping) {
        nanosleep(&period, NULL);
        look(proc, self);
        if (!alive(run))
            stopping = 1;
    }
    /* A last look once told to stop: whatever ran when the run ended is seen too. */
    look(proc, self);
    if (caught == 0)
        return 0;
    fprintf(stderr, "cmdline-watch: a password was on %ld command lines:\n", caught);
    for (int i = 0; i < keptCount; ++i)
        fputs(kept[i], stderr);
    return 1;
}
