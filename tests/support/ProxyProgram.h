#pragma once
// quellot-proxy run as a program, as an operator runs it: its standard output on a pipe.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// The program with its standard output on a pipe.
struct Program {
    pid_t pid = -1;
    FILE* out = nullptr;
    explicit Program(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv{const_cast<char*>(QUELLOT_PROXY_PROGRAM)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out = fdopen(fds[0], "r");
    }
    std::string Line() {
        char buf[512];
        return out && std::fgets(buf, sizeof buf, out) ? std::string(buf) : std::string();
    }
    // The exit status, or -1 when it did not end normally.
    int Wait() {
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            Wait();
        }
        if (out) fclose(out);
    }
};
