// A fake of every subsystem's document operations that records each call, for
// tests of the shell and the workspace that only check which operation ran.
#pragma once

#include "shell/DocumentOperations.h"
#include "shell/ProjectWorkValue.h"

#include <string>
#include <vector>

namespace kolba::test {

// Implements the four operation interfaces in one object so that a single instance can stand in
// for all of them. Each recording override appends a fixed text to calls, in call order. The
// overrides that return values give fixed answers, or the answer fields a test sets beforehand.
class RecordingOperations : public IWorkspaceOperations,
                            public IOutputOperations,
                            public IOfficeOperations,
                            public INetworkOperations {
public:
    // Hands the same pointer to all four setters, so every subsystem call on wv lands in this one
    // recorder.
    void Plug(TKolbaWorkValue& wv)
    {
        wv.SetWorkspaceOperations(this);
        wv.SetOutputOperations(this);
        wv.SetOfficeOperations(this);
        wv.SetNetworkOperations(this);
    }

    // Records the mode as a number, e.g. "OpenFiles(2)" for open_mode 2, and returns
    // openFilesAnswer, which is false unless the test changes it.
    bool OpenFiles(int open_mode) override
    {
        calls.push_back("OpenFiles(" + std::to_string(open_mode) + ")");
        return openFilesAnswer;
    }
    void GoToScanning(bool Hide) override { calls.push_back(Hide ? "GoToScanning(hide)" : "GoToScanning(show)"); }
    // The image conversions record nothing and always report failure.
    bool ConvertToBMP(const QString&, int, QImage&) override { return false; }
    bool SetResolution(FIBITMAP*, int) override { return false; }

    // Keeps the flag in assemblies as well as the text in calls, so a test can compare the flags
    // of several runs in order.
    void Assembly(bool OnlyOneRec) override
    {
        assemblies.push_back(OnlyOneRec);
        calls.push_back(OnlyOneRec ? "Assembly(one)" : "Assembly(all)");
    }
    // Returns a default-constructed result and records no call, as does ResizeImageOCR.
    TResizeResult ResizeImage(const TFloatPoint&, const TFloatPoint&, const QString&, int, int, int) override
    {
        return {};
    }
    TResizeResult ResizeImageOCR(const TFloatPoint&, const TFloatPoint&, const QString&, int, int, int) override
    {
        return {};
    }
    void OCR(bool OnlyOneRec) override { calls.push_back(OnlyOneRec ? "OCR(one)" : "OCR(all)"); }
    void GoToPDF2() override { calls.push_back("GoToPDF2"); }
    void GoFastReport(int prisnak) override { calls.push_back("GoFastReport(" + std::to_string(prisnak) + ")"); }
    // The path goes into copies in call order; calls gets only the name, so a test checks the
    // paths in copies.
    void CopyToClipBoardQvl(const QString& p) override
    {
        copies.push_back(p);
        calls.push_back("CopyToClipBoardQvl");
    }
    void SaveFileQuillmark(bool, const QString&) override { calls.push_back("SaveFileQuillmark"); }

    void GoToWord() override { calls.push_back("GoToWord"); }
    void GoToWordOCR() override { calls.push_back("GoToWordOCR"); }
    void GoToOpenOffice() override { calls.push_back("GoToOpenOffice"); }
    void GoToOpenOfficeOCR() override { calls.push_back("GoToOpenOfficeOCR"); }

    // Returns checkNewVersionAnswer (empty unless the test sets it) and records nothing.
    QString CheckNewVersion() override { return checkNewVersionAnswer; }
    bool DownloadURLFile(const QString&, const QString&) override { return false; }
    void FirstRunCounter() override { calls.push_back("FirstRunCounter"); }
    QString PostDataFirstRunCounter() override { return {}; }

    // Texts of the recorded calls in order, e.g. "GoToScanning(hide)" or "GoFastReport(3)".
    std::vector<std::string> calls;
    QList<bool> assemblies;
    QStringList copies;
    bool openFilesAnswer = false;
    QString checkNewVersionAnswer;
};

}  // namespace kolba::test
