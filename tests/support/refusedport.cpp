/*
 * Holds a loopback TCP port by binding a socket to it without listening, and closes it on
 * destruction.
 */
#include "refusedport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

RefusedPort::RefusedPort()
{
    descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Zero lets the kernel choose a free port, which getsockname() then reads back. If any step
    // fails, port() stays 0.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        number = ntohs(address.sin_port);
}

RefusedPort::~RefusedPort()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

QString RefusedPort::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(number);
}
