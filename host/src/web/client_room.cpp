// The kernel's own tcp_info, which reports the peer's window: the C
// library's (netinet/tcp.h, which cpp-httplib includes) ends before it, so
// this file includes neither.
#include "web/client_room.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace web {

namespace {

// The receive queue of the socket at the other end of fd, when it is on
// this machine: asked of the system's socket diagnostics (what ss(8) asks),
// for that one socket by its addresses and ports.
bool peerQueue(int fd, long *unread)
{
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0
        || ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0
        || (local.ss_family != AF_INET && local.ss_family != AF_INET6))
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<__u8>(local.ss_family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    inet_diag_sockid &id = message.request.id;
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The peer's socket: its source is our destination.
    if (local.ss_family == AF_INET) {
        const auto &ours = reinterpret_cast<const sockaddr_in &>(local);
        const auto &theirs = reinterpret_cast<const sockaddr_in &>(peer);
        id.idiag_sport = theirs.sin_port;
        id.idiag_dport = ours.sin_port;
        std::memcpy(id.idiag_src, &theirs.sin_addr, sizeof theirs.sin_addr);
        std::memcpy(id.idiag_dst, &ours.sin_addr, sizeof ours.sin_addr);
    } else {
        const auto &ours = reinterpret_cast<const sockaddr_in6 &>(local);
        const auto &theirs = reinterpret_cast<const sockaddr_in6 &>(peer);
        id.idiag_sport = theirs.sin6_port;
        id.idiag_dport = ours.sin6_port;
        std::memcpy(id.idiag_src, &theirs.sin6_addr, sizeof theirs.sin6_addr);
        std::memcpy(id.idiag_dst, &ours.sin6_addr, sizeof ours.sin6_addr);
    }
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return false;
    bool found = false;
    alignas(nlmsghdr) char answer[1024];
    if (::send(diag, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message)) {
        ssize_t n = 0;
        do {
            n = ::recv(diag, answer, sizeof answer, 0);
        } while (n < 0 && errno == EINTR);
        const auto *reply = reinterpret_cast<const nlmsghdr *>(answer);
        if (n > 0 && NLMSG_OK(reply, static_cast<unsigned>(n))
            && reply->nlmsg_type == SOCK_DIAG_BY_FAMILY
            && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
            *unread = static_cast<long>(socket->idiag_rqueue);
            found = true;
        }
    }
    ::close(diag);
    return found;
}

}  // namespace

bool viewClient(int fd, ClientView *view)
{
    if (peerQueue(fd, &view->unread)) {
        view->local = true;
        return true;
    }
    view->local = false;
    tcp_info info{};
    socklen_t size = sizeof info;
    int unsent = 0;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd
        || ::ioctl(fd, SIOCOUTQ, &unsent) != 0)
        return false;
    view->room = static_cast<long>(info.tcpi_snd_wnd) - unsent;
    return true;
}

}  // namespace web
