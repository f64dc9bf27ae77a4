// Helpers of the printer-chain tests: running the CUPS tools and the backend as a
// plain user, and comparing page images with Ghostscript's rendering.
#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include <sys/types.h>

namespace kolba::test {

struct RunResult {
    bool crashed = false;  // ended by a signal or did not start
    int exitCode = -1;
    QString err;  // standard error
};

// Runs program with args; stdin from inFile (or nothing), stdout into outFile (or dropped).
RunResult runProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                     const QString& inFile = {}, const QString& outFile = {}, int timeoutMs = 240000);

// When the tests run as root, the backend would switch to the job's user: run it as
// "nobody" instead (through setpriv) over a folder given to that user. Returns the
// program and arguments to use, and the user name to pass as the job's user.
struct JobUser {
    QString program;
    QStringList prefixArgs;
    QString name;
};
JobUser plainJobUser(const QString& folderToHandOver);

// A desktop session of the job's user as a service finds it: a real X server (Xvfb) of
// that user and a process of the user with the display in its environment. Ended on
// destruction.
class FakeSession {
public:
    explicit FakeSession(const JobUser& user);
    ~FakeSession();
    FakeSession(const FakeSession&) = delete;
    FakeSession& operator=(const FakeSession&) = delete;
    bool ok() const { return m_ok; }
    QString display() const { return m_display; }
    // The session's process of the user (its leader, as logind would name it).
    qint64 memberPid() const { return m_member ? m_member->processId() : 0; }

private:
    QProcess* m_server = nullptr;
    QProcess* m_member = nullptr;
    QString m_display;
    bool m_ok = false;
};

// Writes a two-page PostScript program (text and colour) and turns it into a PDF with gs.
bool makeTestPdf(const QString& gs, const QString& folder, QString& pdf);
// Ghostscript's own rendering of `pdf` at `dpi`: page i as PNG files <prefix>-<n>.png.
bool renderWithGs(const QString& gs, const QString& pdf, int dpi, const QString& prefix);

// Per-channel comparison over the common area (minus `skipRight` columns).
struct ImageDiff {
    double meanAbs = 0;      // mean absolute difference per channel, 0..255
    double badFraction = 0;  // pixels where a channel differs by more than `badLevel`
};
ImageDiff compareRgb(const QImage& a, const QImage& b, int badLevel, int skipRight = 1);
// Fraction of pixels whose black/white value (sum of channels > 382 is white) differs.
double compareMono(const QImage& a, const QImage& b, int skipRight = 1);

// Loads a TIFF page through libtiff; `compression` gets the TIFF compression tag.
QImage loadTiff(const QString& path, int& compression, int& bitsPerSample);

// Each page of a CUPS raster file, as RGB888 images.
std::vector<QImage> readCupsRaster(const QString& file);

// Every regular file below `root`, relative to it.
QStringList filesBelow(const QString& root);

// Polls `done` until it holds or `ms` have passed; whether it held.
bool waitUntil(const std::function<bool()>& done, int ms);

// The processes (zombies aside) whose command line has `word` as one of its arguments.
std::vector<pid_t> processesWithArgument(const QString& word);

// Waits until no process has `word` as an argument. A program that a backend started
// before it ended either runs still or has done what it does: once none runs, what it
// left is what stays.
bool waitUntilNoneRuns(const QString& word, int ms = 30000);

// Process `pid` and every process below it.
std::vector<pid_t> processTree(pid_t pid);

// Whether process `pid` or one below it waits in a read of the file `path` (a FIFO it
// opened by that name).
bool blockedReading(pid_t pid, const QString& path);

// Reads the process's standard error (into `err`) until it has a line that starts
// with `line` or `ms` have passed; whether it came.
bool waitForStatusLine(QProcess& p, const QString& line, QString& err, int ms = 60000);

}  // namespace kolba::test
