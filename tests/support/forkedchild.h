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

private:
    pid_t pid = -1;
};

} // namespace testsupport
