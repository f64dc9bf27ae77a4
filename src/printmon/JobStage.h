// The hidden folder where a job's page files are made. Nothing that looks for the
// printer's pages sees them there; they take their names beside it, all at once,
// when the job has ended and was not cancelled.
#pragma once

#include <string>

namespace kolba::printmon {

// Removes a stage folder and the files in it (it holds nothing else).
void RemoveStageFolder(const std::string& dir);
// Removes from `folder` (ending in '/') the stages of processes that are gone (a job
// killed): what they held never reached a name.
void RemoveStaleStages(const std::string& folder);

class TJobStage {
public:
    // A stage for the page files of output base name `base` (folder + name part),
    // made in the same folder under the printer's own hidden name ".kolba-pages-<pid>-…".
    // Check Ok(); Error() gives the reason when it could not be made.
    explicit TJobStage(const std::string& base);
    // Removes the stage with every file that was not named.
    ~TJobStage();
    TJobStage(const TJobStage&) = delete;
    TJobStage& operator=(const TJobStage&) = delete;

    bool Ok() const { return !m_folder.empty(); }
    int Error() const { return m_error; }
    // The base name the conversion writes to: the stage folder + the name part.
    const std::string& Base() const { return m_base; }
    // `path` as it is named once out of the stage (paths outside it as they are).
    std::string Shown(const std::string& path) const;

    // Moves every file of the stage to its name beside the stage, in page order
    // (a shorter name first, then by name). False at the first that cannot be moved,
    // with its final path in `failed` and errno set; the rest stay staged.
    bool Name(std::string& failed);

    // Prefix of the names of the hidden folders where pages are made, followed by the
    // maker's process id and '-'; those of processes that are gone are removed.
    static constexpr const char* kPrefix = ".kolba-pages-";

private:
    std::string m_folder;  // the stage, without a final '/'; empty when not made
    std::string m_target;  // the folder the files are named in, with its '/'
    std::string m_base;
    int m_error = 0;
};

}  // namespace kolba::printmon
