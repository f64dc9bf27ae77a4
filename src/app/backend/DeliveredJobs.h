// The list of this user's delivered jobs: a job run again after its pages were
// delivered delivers nothing.
#pragma once

#include <string>
#include <vector>

namespace kolba::backend {

// The jobs of this user whose pages were delivered, one key a line. A job that CUPS
// runs again after a failure late in its run (the backend killed, a crash after the
// pages were in place) finds its key and delivers nothing. The list is kept in the
// user's Kolba data folder, beside indocs, which the program's Clear empties; a list
// left in indocs by an earlier version is read too, and its keys move over at the next add.
class DeliveredJobs {
public:
    // `indocs` ends in "/Kolba/indocs/".
    explicit DeliveredJobs(const std::string& indocs)
        : m_path(indocs.substr(0, indocs.rfind('/', indocs.size() - 2) + 1) + ".kolba-delivered"),
          m_old(indocs + ".kolba-delivered")
    {
    }

    bool contains(const std::string& key) const
    {
        bool oldRead = false;
        for (const std::string& k : keys(oldRead))
            if (k == key)
                return true;
        return false;
    }

    // Keeps the last keys only; written whole and renamed into place.
    bool add(const std::string& key) const;

    const std::string& path() const { return m_path; }

private:
    // The keys of the list and of an old list; `oldRead` tells whether there was an
    // old one that could be read. A list that is no regular file of the user is none,
    // and the job says so.
    std::vector<std::string> keys(bool& oldRead) const;

    static constexpr size_t kKept = 200;
    std::string m_path, m_old;
    mutable bool m_saidNew = false, m_saidOld = false;  // a list passed over is named once
};

}  // namespace kolba::backend
