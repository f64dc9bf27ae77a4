// The workspace's document operations: opening image and PDF files (and the
// printer's pages) into the gallery, page conversion for the output side, and
// scanning through the hook its owner gives.
#pragma once

#include "shell/DocumentOperations.h"
#include "workspace/GalleryStore.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TDataModHead;
class TMemData;

namespace kolba::workspace {
struct TFileOutcome;
struct TOpenEntry;
}  // namespace kolba::workspace

class TWorkspaceOperations final : public IWorkspaceOperations {
public:
    using TScanningHook = std::function<void(bool Hide)>;

    // notAvailableText: shown by GoToScanning while no scanning hook is set; when
    // empty, the current text of msgNotAvailable is shown.
    explicit TWorkspaceOperations(QString notAvailableText = {});

    void SetScanningHook(TScanningHook hook) { m_scanning = std::move(hook); }

    // Works on the main data module (DataModHead) and its work value; false
    // without one.
    bool OpenFiles(int open_mode) override;
    void GoToScanning(bool Hide) override;
    bool ConvertToBMP(const QString& ImagePath, int MultiIndex, QImage& BitMap) override;
    bool SetResolution(FIBITMAP* FBitmap, int dpi) override;

    // The screen's pixels per inch (96 without a screen).
    static int ScreenPixelsPerInch();
    // Largest image (pixels) the workspace opens.
    int64_t MaxImagePixels = int64_t(1) << 29;

    // The gallery's record on disk beside scandocs, opened at its first need (the
    // start's offer, an opening, a scan); from then on every change of the gallery's
    // dataset is committed to it. A failed commit is said once.
    void OpenGalleryStore();
    kolba::workspace::TGalleryStore& GalleryStore() { return m_store; }
    // The pages of runs that did not close: the kept records whose files are still
    // there, in their order, then the files of scandocs that no record names.
    std::vector<kolba::workspace::TGalleryPage> LeftBehindPages();
    // Pages of an ended run that the next opening of the printer output (mode 0)
    // takes into the gallery first, where they are, with their order and edits.
    void SetRecoveredPages(std::vector<kolba::workspace::TGalleryPage> pages);
    // Keeps the offered pages for the next start (records the files no record named).
    bool KeepForNextStart(const std::vector<kolba::workspace::TGalleryPage>& pages);
    // The files that kept records name: a close leaves them.
    QSet<QString> KeptFiles() const;
    // While the printer output opens, events are handled between pages and the
    // footer shows the progress, so the window stays usable.
    bool KeepWindowResponsive = false;
    // Set during such an opening (the session ends): it stops after the page in hand,
    // and the pages not taken yet stay in indocs for the next start.
    bool StopOpening = false;
    // The session ends (a termination signal): the window closes without asking and
    // keeps the gallery's pages for the next start.
    bool SessionEnding = false;
    // True while such an opening runs.
    bool Opening() const { return m_opening; }
    // Set by the owner of the openings: takes the pages that still wait (an opening
    // stopped by a close that was then cancelled).
    std::function<void()> ResumeOpening;

private:
    struct TRecoveredFile {
        QString path;
        std::vector<kolba::workspace::TGalleryPage> pages;  // in MultiIndex order
    };
    // The stages of an opening, on its state.
    struct TOpenRun;
    struct THeldCommits;
    QStringList recoveredFiles() const;
    void renderPdfs(TOpenRun& run);
    long long largestPageWork(TOpenRun& run);
    void recordFiles(TOpenRun& run);
    // False when the opening stops after this file.
    bool recordOutcome(TOpenRun& run, int i, std::optional<kolba::workspace::TFileOutcome>& o);
    std::optional<TRecoveredFile> takeRecovered(TOpenRun& run, const QString& f);
    void refuse(TOpenRun& run, const kolba::workspace::TOpenEntry& e, const kolba::workspace::TFileOutcome* o);
    void insertRecords(TOpenRun& run, int i, const kolba::workspace::TFileOutcome& o,
                       const std::optional<TRecoveredFile>& group);
    void keepUntaken(TOpenRun& run);
    void finishOpening(TOpenRun& run);
    // A turn of the event loop for the window while the printer's pages open.
    void turn(TOpenRun& run);

    // Records the gallery; while an opening holds the commits, at most once in
    // kRecordMs (the rest when the opening ends).
    void commitGallery(TMemData& images);
    void sayStoreFailure();

    TScanningHook m_scanning;
    QString m_notAvailableText;
    std::deque<TRecoveredFile> m_recovered;
    kolba::workspace::TGalleryStore m_store;
    bool m_storeOpened = false;
    bool m_storeFailureSaid = false;
    std::unique_ptr<QObject> m_storeWatch;  // the dataset's connection, gone with this
    bool m_opening = false;
    int m_commitsHeld = 0;
    bool m_commitDue = false;
    QElapsedTimer m_lastCommit;
};
