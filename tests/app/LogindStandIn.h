// A stand-in for the records that systemd-logind keeps under /run/systemd: a folder of
// the same layout (users/, sessions/, seats/, system/), seen at /run/systemd only by the
// processes started through it, each in a mount namespace of its own. Needs root.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kolba::test {

class LogindStandIn {
public:
    struct Session {
        std::string id;  // "c7"
        uid_t uid = 0;
        std::string user;
        std::string type = "x11";      // x11, wayland, tty
        std::string state = "active";  // active, online, closing
        std::string display;           // ":5", or empty
        pid_t leader = 0;
    };

    LogindStandIn();
    ~LogindStandIn();
    LogindStandIn(const LogindStandIn&) = delete;
    LogindStandIn& operator=(const LogindStandIn&) = delete;

    bool ok() const { return m_ok; }
    const std::string& folder() const { return m_folder; }

    // Writes the session's record and its user's as logind does (the user's record lists
    // every session of the user put here), and seat0's.
    bool put(const Session& session);
    // Removes the session's record, as logind does when it ends.
    bool remove(const std::string& id);

    // Runs `work` in a child that sees the folder at /run/systemd; what it returned, or
    // nothing when the child could not be set up or did not end well.
    std::optional<std::string> runInside(const std::function<std::string()>& work) const;

    // The command line that runs a program with the folder at /run/systemd: these words,
    // then the program and its arguments.
    std::vector<std::string> commandPrefix() const;

private:
    bool writeUser(uid_t uid, const std::string& user) const;
    bool writeSeat() const;

    std::string m_folder;
    std::vector<Session> m_sessions;
    bool m_ok = false;
};

}  // namespace kolba::test
