// How much of what was sent a TCP client has not read. A client on this
// machine (a browser, or the SSH tunnel of one elsewhere: every page's
// client is local when the page is served on loopback) is asked of the
// system directly: its socket's receive queue. For another, all this side
// sees is the window it offers, which shrinks only once its system's buffer
// is nearly full. The web page tells an event stream that nobody reads by
// this.
#ifndef MAS_HOST_WEB_CLIENT_ROOM_H
#define MAS_HOST_WEB_CLIENT_ROOM_H

namespace web {

struct ClientView {
    bool local = false;  // *unread is the client's receive queue
    long unread = 0;     // local: bytes the client has not read
    long room = 0;       // not local: the window offered, less what is unsent
};

// False when the system tells nothing (no TCP connection, a kernel that
// reports no window, no netlink for the local case).
bool viewClient(int fd, ClientView *view);

}  // namespace web

#endif  // MAS_HOST_WEB_CLIENT_ROOM_H
