// Who runs the X server that a client of this machine reaches through DISPLAY, as
// libxcb reaches it: the abstract socket "@/tmp/.X11-unix/X<n>" first, then the socket
// file of that name. Any account can bind a free abstract name or take a display
// number that is no longer in use, so the check is made at the moment of connecting,
// and a free abstract name is held while the connection is made.
#pragma once

#include "platform/DisplayName.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace kolba::platform {

// The uid of the process listening on a Unix socket: `path` names a socket file, or with
// `abstract` a name in the abstract namespace. Empty when nothing listens there.
std::optional<uid_t> SocketPeerUid(const std::string& path, bool abstract);

enum class TXServerVerdict {
    Own,            // a server of the user answers where libxcb connects, or one of root's
                    // on the display of an active session of the user (logind)
    Foreign,        // another account holds the display's name
    RootNoSession,  // root's server, on a display of no active session of the user
    NoServer,       // no server listens on the display
    Unverified,     // something holds the name whose owner cannot be told
    NotLocal,       // a display over TCP (or no display): not checked
};

// The outcome of a check; holds the free abstract name of the display while it lives,
// so that libxcb, refused there, connects to the socket file that was checked.
class TXServerGuard {
public:
    TXServerGuard() = default;
    TXServerGuard(TXServerGuard&& other) noexcept;
    TXServerGuard& operator=(TXServerGuard&& other) noexcept;
    TXServerGuard(const TXServerGuard&) = delete;
    TXServerGuard& operator=(const TXServerGuard&) = delete;
    ~TXServerGuard();

    // Checks `display` for a client run by `uid`; with `hold`, a free abstract name is
    // bound (never listened on) until the guard ends.
    static TXServerGuard Check(const std::string& display, uid_t uid, bool hold);

    TXServerVerdict Verdict() const { return m_verdict; }
    bool Allowed() const { return m_verdict == TXServerVerdict::Own || m_verdict == TXServerVerdict::NotLocal; }
    // The account that holds the display (for Own, Foreign and RootNoSession).
    uid_t Owner() const { return m_owner; }
    // The abstract name is held by this guard: the connection can only go to the file.
    bool HoldsAbstractName() const { return m_fd >= 0; }
    // Why a display is refused, for messages: "the display :70 is held by another account".
    std::string Reason(const std::string& display) const;

private:
    // Who listens where libxcb connects, root's server taken as the user's.
    static TXServerGuard CheckOwner(const std::string& display, uid_t uid, bool hold);

    TXServerVerdict m_verdict = TXServerVerdict::NotLocal;
    uid_t m_owner = 0;
    int m_fd = -1;
};

// The server at the other end of a connected X socket `fd` is run by `server` (the
// owner a check found). A TCP connection counts only when `tcpAllowed` (a display
// named over TCP).
bool ConnectedToOwnServer(int fd, uid_t server, bool tcpAllowed);

}  // namespace kolba::platform
