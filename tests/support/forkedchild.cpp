/*
 * Runs a program by fork and exec and ties its life to this object. One entry point returns the
 * first line of output and leaves the child running, the other waits for the exit code. Both set
 * pid through spawn(), and the destructor kills and reaps the child while pid is positive.
 */
#include "forkedchild.h"

#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

QByteArray readLine(int fd, int timeoutMs)
{
    QByteArray line;
    char c = 0;
    pollfd ready{fd, POLLIN, 0};
    // The timeout covers the wait for each byte, not the whole line. On timeout or end of file,
    // whatever has arrived is returned.
    while (::poll(&ready, 1, timeoutMs) == 1 && ::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

} // namespace

ForkedChild::~ForkedChild()
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

void ForkedChild::spawn(std::vector<QByteArray> &arguments, int outputFd, int closeInChild)
{
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (outputFd >= 0) {
            ::dup2(outputFd, STDOUT_FILENO);
            ::close(outputFd);
        }
        if (closeInChild >= 0)
            ::close(closeInChild);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
}

QByteArray ForkedChild::startAndReadLine(std::vector<QByteArray> arguments, int timeoutMs)
{
    int output[2];
    if (::pipe(output) != 0)
        return {};
    spawn(arguments, output[1], output[0]);
    ::close(output[1]);
    const QByteArray line = pid > 0 ? readLine(output[0], timeoutMs) : QByteArray();
    ::close(output[0]);
    return line;
}

int ForkedChild::runToEnd(std::vector<QByteArray> arguments, int timeoutMs)
{
    spawn(arguments, -1, -1);
    if (pid <= 0)
        return -1;
    constexpr int LookEveryMs = 10;
    int status = 0;
    for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; waited += LookEveryMs) {
        // With a timeout of 25, the looks come at 0, 10, 20 and 30, and the last gives up.
        if (waited >= timeoutMs)
            return -1; // killed by the destructor
        ::usleep(LookEveryMs * 1000);
    }
    // Already reaped, so the system may reuse the number; the destructor must not signal it.
    pid = -1;
    // A failed exec shows up as 127, death by a signal as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testsupport
