// The image gallery form: the gallery and assembly thumbnail views over
// mdImages and mdAssembly, their tool bars and actions, and the operations
// that keep thumbnails and records in step (ticks, order, deletion, turns).
#pragma once

#include "platform/DialogService.h"
#include "platform/ThumbnailView.h"
#include "shell/CustomTypes.h"

#include <QAction>
#include <QString>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <functional>

class TDataModHead;
class TMemData;
class TmdKolbaWorkValue;

// A crop frame's corners in millimetres: (x0, y0) top-left, (x1, y1) bottom-right.
struct TCropFrame {
    long double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const TCropFrame&) const = default;
};

// Top text of a gallery thumbnail: the name, then "[" + (MultiIndex + 1) + "]"
// when MultiIndex is 0 or more.
QString GalleryTopText(const QString& name_img, int MultiIndex);

// One quarter turn of a record: the angle the viewer turns by (rotate_spin)
// and the record's new Rotate (counter-clockwise degrees 0, 90, 180, 270).
struct TRotateStep {
    int rotate_spin = 0;
    int Rotate = 0;
};
TRotateStep NextRotate(int Rotate, bool GoToClock);

// The frame after round(spin / 90) counter-clockwise quarter turns of a page
// W x H millimetres as shown before the turn; each turn maps (x0, y0, x1, y1)
// to (y0, B - x1, y1, B - x0), B being W in odd and H in even turns.
TCropFrame RotateCropFrame(const TCropFrame& frame, long double W, long double H, int spin);

class TfrmIamgeGalleryEN : public QWidget {
    Q_OBJECT
public:
    explicit TfrmIamgeGalleryEN(QWidget* parent = nullptr);  // runs FormCreate
    ~TfrmIamgeGalleryEN() override;

    // ---- controls (objectNames as named)
    QWidget* pnlimg = nullptr;
    QToolBar* tbImageGallery = nullptr;
    QToolButton *btnUP = nullptr, *btnDOWN = nullptr, *btnSaveOneImage = nullptr, *btnClipBoard = nullptr,
                *btnRotate = nullptr, *btnRotateRight = nullptr, *btnRotate180 = nullptr, *btnOption = nullptr,
                *btnDelete = nullptr;
    QWidget* Panel1 = nullptr;
    QToolBar* tbImageGalleryShowMode = nullptr;
    QToolButton *btnCheckAll = nullptr, *btnUnCheckAll = nullptr, *btnLargeIcon = nullptr;
    kolba::platform::TThumbnailView* ImageEnMView1 = nullptr;         // the gallery view
    kolba::platform::TThumbnailView* ImageEnMViewAssembly = nullptr;  // the assembly view
    QAction *acnImageUP = nullptr, *acnImageDown = nullptr, *acnImageSave = nullptr, *acnCopyToClipboard = nullptr,
            *acnIamgeRotate = nullptr, *acnImageDelete = nullptr, *acnCheckAll = nullptr, *acnUnCheckAll = nullptr;

    int fDragInsertPos = -1;   // thumbnail before which a drag would drop; -1 none
    bool vaR_drag_ok = false;  // the drop would move something

    // The modal dialogs of later parts of the program. The image options
    // dialog answers its modal result (unset: cancelled); the save dialog of
    // one image sets SaveOneFilePath and SaveOneFileExt (unset: nothing).
    std::function<kolba::platform::TModalResult()> ExecImgOptions;
    std::function<void(const QString& initialDir)> ExecSaveOneImageDialog;

    // ---- operations the module forwards commands to
    void ImageGalleryEN_SetFocus();
    void imageen_VK_PRESS(int key);  // 38 Up, 40 Down
    void SortID();
    void GoLocalize();
    void HideImageTools();
    void ShowImageTools();
    void Imageen_InsertImage();
    void AppendImageAssembly();
    void ClearImageAssembly();
    void ClearImageGalery();
    void ImageenSelectImage();
    void ImageenSelectImageAssembly();
    void Imageen_ShowButtonGoOnlyOne(bool show);

    // ---- record operations
    void CheckAll(bool c);
    void ImageRotateFULL(bool Rotor);
    void GoRotate(bool GoToClock, bool cur_image);
    void RotateCropRect(int spin);

    // ---- event handlers
    void ImageEnMView1ImageSelect(int idx);
    void ImageEnMViewAssemblyImageSelect(int idx);
    void ImageEnMView1CheckboxClick(int idx, bool checked);
    void ImageEnMView1DblClick(int idx);
    void ImageEnMViewAssemblyDblClick(int idx);
    void ImageEnMView1MouseMove(Qt::MouseButtons buttons);
    void ImageEnMViewAssemblyMouseMove(Qt::MouseButtons buttons);
    void ImageEnMView1DragOver(int insertBefore);
    void ImageEnMView1DragDrop(int insertBefore);
    void ImageEnMView1EndDrag();
    void ImageEnMView1ImageAdded(int idx);
    void ThumbButtonClick(int ThumbIndex, int ButtonIndex);
    void btnLargeIconClick();
    void btnOptionClick();
    void btnRotateRightClick();
    void btnRotate180Click();

    // ---- actions
    void acnImageUPExecute();
    void acnImageDownExecute();
    void acnImageSaveExecute();
    void acnCopyToClipboardExecute();
    void acnIamgeRotateExecute();
    void acnImageDeleteExecute();
    void acnCheckAllExecute() { CheckAll(true); }
    void acnUnCheckAllExecute() { CheckAll(false); }

private:
    void FormCreate();
    void buildControls();
    QToolButton* addButton(QToolBar* bar, const QString& name, QAction* action, const QIcon& icon,
                           QAction** item = nullptr);
    void moveSelected(int step);
    // With no thumbnail selected, selects that of the current record (the page shown).
    void selectShownIfNone();
    void openImageOptions();
    void setGalleryWidth();
    QIcon thumbButtonPicture(int button) const;

    QAction* m_saveOneImageItem = nullptr;  // the tool bar's place of btnSaveOneImage

    static TDataModHead& dm();
    static TmdKolbaWorkValue& wv();
    static TMemData& images();
    static bool hasImages();
};
