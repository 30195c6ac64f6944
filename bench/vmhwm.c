/* SPDX-License-Identifier: MIT */
/* Runs a command and writes to stderr its peak resident set size as the
   kernel counts it for the command's own image: VmHWM from /proc/PID/status,
   read with the process stopped at its exit. The exec gives the command a new
   address space, so nothing of the fork before it is counted.

   Usage: vmhwm COMMAND [ARG...]   prints "VmHWM: N kB"; exits as COMMAND did */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

static int fail(const char *what)
{
    perror(what);
    return 125;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: vmhwm COMMAND [ARG...]\n", stderr);
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0)
        return fail("vmhwm: fork");
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0 || raise(SIGSTOP) != 0)
            _exit(126);
        execvp(argv[1], argv + 1);
        perror("vmhwm: exec");
        _exit(127);
    }
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
        return fail("vmhwm: waitpid");
    if (ptrace(PTRACE_SETOPTIONS, pid, NULL,
               (void *)(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL)) != 0)
        return fail("vmhwm: ptrace");
    int sig = 0;
    for (;;) {
        if (ptrace(PTRACE_CONT, pid, NULL, (void *)(long)sig) != 0)
            return fail("vmhwm: ptrace");
        if (waitpid(pid, &status, 0) != pid)
            return fail("vmhwm: waitpid");
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            fputs("vmhwm: the command ended without an exit event\n", stderr);
            return 125;
        }
        sig = WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
            sig = 0;
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            break;
        }
    }

    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return fail(path);
    char line[256];
    int found = 0;
    while (fgets(line, sizeof line, f) != NULL)
        if (strncmp(line, "VmHWM:", 6) == 0) {
            fputs(line, stderr);
            found = 1;
        }
    fclose(f);
    if (!found) {
        fputs("vmhwm: no VmHWM in the command's status\n", stderr);
        return 125;
    }
    if (ptrace(PTRACE_CONT, pid, NULL, NULL) != 0 || waitpid(pid, &status, 0) != pid)
        return fail("vmhwm: waitpid");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
