/*
 * Runs a program in a forked child with stdin, stdout and stderr on three pipes, feeds it the
 * given input, collects both outputs and then reaps it for its exit code. RunProgram closes the
 * parent's copies of the child's pipe ends before Drain, so end of file shows up once the child
 * exits. Drain polls all three pipes together, so a child that fills an output pipe while the
 * parent is still writing input cannot stall both sides.
 */
#include "support/RunProgram.h"

#include "process/Pipe.h"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

using platform::process::Pipe;

void Drain(Pipe& in, const std::string& input, Pipe& out, Pipe& err, ProgramResult& result)
{
    std::size_t written = 0;
    // With no input the child sees end of file at once; the loop relies on a closed end reporting
    // a negative descriptor, which poll skips.
    if (input.empty())
        in.CloseWrite();
    char buffer[65536];
    // Runs until both output pipes have been closed after end of file or an error.
    while (out.Read() >= 0 || err.Read() >= 0) {
        std::array<pollfd, 3> fds{{{out.Read(), POLLIN, 0}, {err.Read(), POLLIN, 0}, {in.Write(), POLLOUT, 0}}};
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;
        if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
            const ssize_t n = ::write(in.Write(), input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // Short writes advance written; the end is closed once all input is written or the
            // write fails because the child stopped reading (SIGPIPE is ignored).
            if (n < 0 || written == input.size())
                in.CloseWrite();
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP without data still reads; read then returns 0 and that pipe is closed.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Pipe& source = i == 0 ? out : err;
            const ssize_t n = ::read(source.Read(), buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            else
                source.CloseRead();
        }
    }
}

} // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& input)
{
    // A child that exits before reading its input must not take the test down with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    Pipe in, out, err;
    if (!in.Valid() || !out.Valid() || !err.Valid())
        throw std::runtime_error("pipe failed");
    // argv points into strings that outlive execv and ends with the null pointer execv requires.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // Only the child maps its pipe ends onto the standard descriptors; exit code 127 reports a
        // failed execv.
        dup2(in.Read(), STDIN_FILENO);
        dup2(out.Write(), STDOUT_FILENO);
        dup2(err.Write(), STDERR_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // Without these closes, the output pipes would never reach end of file and Drain would not
    // return.
    in.CloseRead();
    out.CloseWrite();
    err.CloseWrite();
    ProgramResult result;
    Drain(in, input, out, err, result);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal yields -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace testsupport
