// The viewer's docked form: the page control with the image page and the
// assembly page, the preview tool bar and the recognized-text cards.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;
class TOCRCardView;
class TViewAssemblyImageContaner;
class TViewImageContaner;

class TfrmImageViewer : public QWidget {
    Q_OBJECT
public:
    explicit TfrmImageViewer(QWidget* parent = nullptr);
    ~TfrmImageViewer() override;

    // Hints of the preview buttons from the texts of their keys.
    void GoLocalize();
    // Copies the current record's crop frame to other gallery records:
    // 1 only to records the user has not changed, 2 to all; other modes nothing.
    void SetAllCrop(int mode);
    // Focuses the image view unless the form already holds the focus.
    void ImageViewer_SetFocus();
    // THideImageTools / TShowImageTools.
    void HideImageTools();
    void ShowImageTools();

    // The views, made by the module.
    void SetViews(TViewImageContaner* imageViewer, TViewAssemblyImageContaner* assemblyViewer);
    TViewImageContaner* ImageViewer() const { return m_imageViewer; }

    // Makes the crop-for-all dialog (objectName "frmSetCropForAll"), which
    // leaves its choice in the work value's ModeCropForAll when closed with OK.
    // Without it the crop-for-all button does nothing.
    std::function<std::unique_ptr<QDialog>(QWidget* parent)> CreateSetCropForAll;

    // ---- events
    void btnSourceClick();
    void btnSource21Click();
    void btnSource12Click();
    void btnNewSourceClick();
    void tbShowOnlyImageClick();
    void btnSetCropForAllClick();

    // ---- controls (objectName = the control's name)
    QWidget* pnlFooterImgViewer = nullptr;
    QToolBar* tbAssembly = nullptr;
    QToolButton* btnSource = nullptr;
    QToolButton* btnSource21 = nullptr;
    QToolButton* btnSource12 = nullptr;
    QToolButton* btnNewSource = nullptr;
    QToolButton* tbShowOnlyImage = nullptr;
    QToolButton* btnSetCropForAll = nullptr;
    QStackedWidget* pcIMG = nullptr;
    QWidget* tsIMGViewer = nullptr;
    QWidget* pnlCentrImgViewer = nullptr;
    QWidget* tsIMGAssembly = nullptr;
    QWidget* pnlCentrImgAssembly = nullptr;
    QSplitter* splOCR = nullptr;
    QWidget* grdOCR = nullptr;
    TOCRCardView* grdOCRWiew = nullptr;

    bool ViewerPageShown() const;
    bool OcrShown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QToolButton* addToolButton(const char* name, int image, const QString& hint, const QString& caption,
                               bool checkable);
    void setViewMode(int mode);
    void pnlCentrImgAssemblyResize();
    void grdOCRResize();
    void writeOcrText(int row, const QString& text);

    QPointer<TViewImageContaner> m_imageViewer;
    QPointer<TViewAssemblyImageContaner> m_assemblyViewer;
};
