// Runs passcask as a caller does, for the tests that run it many times over:
// the secret on a pipe, standard output and error captured, one store
// chosen through XDG_DATA_HOME.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

struct ToolRun {
    int status = -1;  // the exit status, or 128 + the signal
    std::string output;
    std::string error;
};

// Starts the tool with its standard input on a pipe that already holds
// `input` (which must fit in the pipe) and is closed. Returns the child, or
// -1; `out` and `err` receive the read ends of its output pipes.
inline pid_t start_tool(const std::string &binary, const std::string &data_home,
                        const std::vector<std::string> &arguments, const std::string &input, int *out,
                        int *err) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0)
        return -1;
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 ||
        (!input.empty() && write(in_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())))
        return -1;
    close(in_pipe[1]);

    pid_t child = fork();
    if (child == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd = 3; fd < 64; ++fd)
            close(fd);
        setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        signal(SIGPIPE, SIG_DFL);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(binary.c_str()));
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    *out = out_pipe[0];
    *err = err_pipe[0];
    if (child < 0) {
        close(*out);
        close(*err);
    }
    return child;
}

// Reads both pipes to their end, then waits for the child.
inline ToolRun finish_tool(pid_t child, int out, int err) {
    ToolRun run;
    struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *into[2] = {&run.output, &run.error};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

inline ToolRun run_tool(const std::string &binary, const std::string &data_home,
                        const std::vector<std::string> &arguments, const std::string &input = "") {
    int out = -1, err = -1;
    pid_t child = start_tool(binary, data_home, arguments, input, &out, &err);
    if (child < 0)
        return ToolRun();
    return finish_tool(child, out, err);
}
