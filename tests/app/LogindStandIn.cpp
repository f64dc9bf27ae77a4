// The logind stand-in: writing its session, user and seat records, and running work
// or commands in the mount namespace that shows them at /run/systemd.
#include "LogindStandIn.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kolba::test {

namespace {

// The record goes to a ".new" file that is then renamed over the path, so a reader sees either the
// old record or the whole new one, never a part. The result is false when the flush or the rename
// fails. The chmod's result is not checked.
bool writeFile(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    ::chmod(temp.c_str(), 0644);
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Sees `folder` at /run/systemd from now on, in a mount namespace of this process alone.
bool enter(const std::string& folder)
{
    // The root is remounted recursively private after the unshare, so the bind mount below stays
    // in this namespace. Without it, a shared root would carry the mount back to every other
    // process.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    ::mkdir("/run/systemd", 0755);
    return ::mount(folder.c_str(), "/run/systemd", nullptr, MS_BIND, nullptr) == 0;
}

// Adds `word` to a list of words parted by blanks.
void addWord(std::string& list, const std::string& word)
{
    // The blank goes only between words: adding "c1" and then "c2" gives "c1 c2", with no leading
    // blank.
    if (!list.empty())
        list += ' ';
    list += word;
}

}  // namespace

LogindStandIn::LogindStandIn()
{
    char tmpl[] = "/tmp/kolba-logind-XXXXXX";
    // Unsharing and mounting need root, so a plain user gets m_ok false and an empty m_folder. The
    // destructor then removes nothing.
    if (::geteuid() != 0 || !::mkdtemp(tmpl))
        return;
    m_folder = tmpl;
    ::chmod(m_folder.c_str(), 0755);
    m_ok = true;
    // Once one mkdir fails, the short-circuit skips the rest. The seat record is then written with
    // no sessions in it.
    for (const char* sub : {"/users", "/sessions", "/seats", "/system"})
        m_ok = m_ok && ::mkdir((m_folder + sub).c_str(), 0755) == 0;
    m_ok = m_ok && writeSeat();
}

LogindStandIn::~LogindStandIn()
{
    if (!m_folder.empty())
        std::system(("rm -rf '" + m_folder + "'").c_str());
}

bool LogindStandIn::put(const Session& session)
{
    // A session with the same id is replaced, not added twice: putting "c7" active and then "c7"
    // online leaves a single "c7" that is online.
    std::erase_if(m_sessions, [&](const Session& s) { return s.id == session.id; });
    m_sessions.push_back(session);
    std::string text = "# This is private data. Do not parse.\nUID=" + std::to_string(session.uid) +
                       "\nUSER=" + session.user + "\nACTIVE=" + (session.state == "active" ? "1" : "0") +
                       "\nIS_DISPLAY=1\nSTATE=" + session.state + "\nREMOTE=0\nTYPE=" + session.type +
                       "\nORIGINAL_TYPE=" + session.type + "\nCLASS=user\nSCOPE=session-" + session.id +
                       ".scope\nSEAT=seat0\nTTY=tty7\n";
    if (!session.display.empty())
        text += "DISPLAY=" + session.display + "\n";
    text += "SERVICE=lightdm\nVTNR=7\nLEADER=" + std::to_string(session.leader) +
            "\nREALTIME=1700000000000000\nMONOTONIC=1000000\n";
    // The user and seat records list sessions, so both are rewritten on every put. The result is
    // false as soon as one write fails.
    return writeFile(m_folder + "/sessions/" + session.id, text) && writeUser(session.uid, session.user) && writeSeat();
}

bool LogindStandIn::remove(const std::string& id)
{
    // The session is copied before the erase, because its uid and user name are needed to rewrite
    // the user's record. An unknown id returns false and changes nothing.
    std::optional<Session> gone;
    for (const Session& s : m_sessions)
        if (s.id == id)
            gone = s;
    if (!gone)
        return false;
    std::erase_if(m_sessions, [&](const Session& s) { return s.id == id; });
    return std::remove((m_folder + "/sessions/" + id).c_str()) == 0 && writeUser(gone->uid, gone->user) && writeSeat();
}

bool LogindStandIn::writeUser(uid_t uid, const std::string& user) const
{
    // Example: the user has "c1" active and "c2" closing. Then SESSIONS is "c1 c2",
    // ACTIVE_SESSIONS is "c1" and ONLINE_SESSIONS is "c1".
    std::string all, active, online;
    for (const Session& s : m_sessions) {
        if (s.uid != uid)
            continue;
        addWord(all, s.id);
        if (s.state == "active")
            addWord(active, s.id);
        if (s.state != "closing")
            addWord(online, s.id);
    }
    const std::string path = m_folder + "/users/" + std::to_string(uid);
    // A user with no sessions left loses the record instead of getting an empty one.
    if (all.empty())
        return std::remove(path.c_str()) == 0;
    return writeFile(path, "# This is private data. Do not parse.\nNAME=" + user + "\nSTATE=" +
                               (active.empty() ? "online" : "active") + "\nSTOPPING=no\nRUNTIME=/run/user/" +
                               std::to_string(uid) + "\nDISPLAY=" + all.substr(0, all.find(' ')) +
                               "\nREALTIME=1700000000000000\nMONOTONIC=1000000\nSESSIONS=" + all +
                               "\nSEATS=seat0\nACTIVE_SESSIONS=" + active + "\nONLINE_SESSIONS=" + online +
                               "\nACTIVE_SEATS=" + (active.empty() ? "" : "seat0") + "\nONLINE_SEATS=seat0\n");
}

bool LogindStandIn::writeSeat() const
{
    std::string sessions, uids, activeId, activeUid;
    for (const Session& s : m_sessions) {
        addWord(sessions, s.id);
        addWord(uids, std::to_string(s.uid));
        // When several sessions are active, the last one in m_sessions names ACTIVE.
        if (s.state == "active") {
            activeId = s.id;
            activeUid = std::to_string(s.uid);
        }
    }
    std::string text = "# This is private data. Do not parse.\nIS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\n"
                       "CAN_GRAPHICAL=1\n";
    if (!activeId.empty())
        text += "ACTIVE=" + activeId + "\nACTIVE_UID=" + activeUid + "\n";
    text += "SESSIONS=" + sessions + "\nUIDS=" + uids + "\n";
    return writeFile(m_folder + "/seats/seat0", text);
}

std::optional<std::string> LogindStandIn::runInside(const std::function<std::string()>& work) const
{
    if (!m_ok)
        return std::nullopt;
    int out[2];
    // The child enters the namespace, so the parent's mounts stay as they were. The pipe carries
    // the work's text back to the parent.
    if (::pipe(out) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        // Exit codes 2 and 3 mark a failed mount and a failed write. The parent turns any nonzero
        // exit into nullopt.
        if (!enter(m_folder))
            ::_exit(2);
        const std::string text = work();
        // The loop repeats after short writes until all of the text is sent.
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
            if (n <= 0)
                ::_exit(3);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    // The parent reads until EOF before it waits, so the child never blocks on a full pipe. EOF
    // comes only because the parent has closed its own write end.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

std::vector<std::string> LogindStandIn::commandPrefix() const
{
    // The word after the script becomes $0, which is the folder. "$@" holds the program and the
    // arguments that follow, which exec runs in place of the shell.
    return {"unshare",
            "--mount",
            "--propagation",
            "private",
            "--",
            "/bin/sh",
            "-c",
            "mkdir -p /run/systemd && mount --bind \"$0\" /run/systemd && exec \"$@\"",
            m_folder};
}

}  // namespace kolba::test
