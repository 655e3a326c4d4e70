#pragma once

#include <QByteArray>

#include <sys/types.h>
#include <vector>

namespace testsupport {

// A helper process started by fork and exec, killed with its parent and on destruction. QProcess forks
// from one of the toolkit's threads, and the thread sanitizer loses track of the locks of a thread that
// forks; suites run under it start their servers this way.
class ForkedChild
{
public:
    ForkedChild() = default;
    ~ForkedChild();
    ForkedChild(const ForkedChild &) = delete;
    ForkedChild &operator=(const ForkedChild &) = delete;

    // The first argument is the program, looked up in PATH when it names no directory. Returns the
    // first line the child writes to its standard output within the time, without its line end;
    // empty when it writes none or does not start.
    QByteArray startAndReadLine(std::vector<QByteArray> arguments, int timeoutMs);
    // Runs the program to its end, its output and errors going where this process's go. Returns its
    // exit code; -1 when it does not start, ends by a signal, or is still running after the time (it is
    // killed then).
    int runToEnd(std::vector<QByteArray> arguments, int timeoutMs);

private:
    // Forks and execs; the child's standard output goes to `outputFd` unless that is -1.
    void spawn(std::vector<QByteArray> &arguments, int outputFd, int closeInChild);

    pid_t pid = -1;
};

} // namespace testsupport
