// A scrolling view of thumbnails: items keyed by identifier and tag, top and
// bottom texts, check boxes, multi-selection, moving and drag reordering with
// an insertion mark, and small per-thumbnail buttons.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace kolba::platform {

class TThumbnailView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Colour and width of the frame around selected thumbnails.
    static constexpr QRgb kSelectionColor = 0xFF3297FC;  // RGB(0x32, 0x97, 0xFC)
    static constexpr int kSelectionWidth = 2;

    explicit TThumbnailView(QWidget* parent = nullptr);
    ~TThumbnailView() override;

    // ---- items (index from 0 in view order)
    int ImageCount() const { return static_cast<int>(m_items.size()); }
    // Adds a thumbnail at the end (or before index); answers its index. The
    // picture is kept scaled to fit the largest thumbnail size. With a part, the
    // thumbnail shows that rectangle of the picture, which it shares with the
    // caller (no copy is made while the part fits the largest thumbnail size).
    int AppendImage(const QImage& picture, const QRect& part = {});
    int InsertImage(int index, const QImage& picture, const QRect& part = {});
    void DeleteImage(int index);
    void Clear();

    // The picture as shown (the part alone, copied out).
    QImage Image(int index) const;
    void SetImage(int index, const QImage& picture);
    int ImageID(int index) const;
    void SetImageID(int index, int id);
    int ImageTag(int index) const;
    void SetImageTag(int index, int tag);
    QString ImageTopText(int index) const;
    void SetImageTopText(int index, const QString& text);
    QString ImageBottomText(int index) const;
    void SetImageBottomText(int index, const QString& text);
    bool Checked(int index) const;
    void SetChecked(int index, bool checked);  // emits nothing
    void SetAllChecked(bool checked);
    // First index whose identifier is id; -1 when none.
    int IndexOfID(int id) const;

    // Texts as drawn: cut on the right (with an ellipsis) to the cell width.
    QString DisplayedTopText(int index) const;
    QString DisplayedBottomText(int index) const;

    // ---- look
    void SetThumbSize(int width, int height);
    int ThumbWidth() const { return m_thumbW; }
    int ThumbHeight() const { return m_thumbH; }
    void SetCheckboxesVisible(bool visible);
    bool CheckboxesVisible() const { return m_checkboxes; }

    // ---- selection
    void SetMultiSelect(bool on) { m_multiSelect = on; }
    bool MultiSelect() const { return m_multiSelect; }
    // The last selected thumbnail; -1 when none.
    int SelectedIndex() const;
    // Selects only this thumbnail (-1 clears) and scrolls to it; emits nothing.
    void SetSelectedIndex(int index);
    // Adds a thumbnail to the selection (or removes it); emits nothing.
    void SetSelected(int index, bool selected);
    bool IsSelected(int index) const;
    int SelectedCount() const { return static_cast<int>(m_selection.size()); }
    // Selected indices in the order they were selected.
    QList<int> SelectedIndices() const;

    // ---- moving
    // The thumbnail at `from` ends at index `to`.
    void MoveImage(int from, int to);
    // The selected thumbnails, in view order, go before the thumbnail now at
    // insertBefore (ImageCount() = to the end); they stay selected.
    void MoveSelected(int insertBefore);

    // ---- drag reordering
    void SetDragEnabled(bool on) { m_dragEnabled = on; }
    bool DragEnabled() const { return m_dragEnabled; }
    bool Dragging() const { return m_dragging; }
    // Index before which a drop at pos (viewport coordinates) would insert.
    int InsertionPointAt(const QPoint& pos) const;
    // The insertion mark drawn between thumbnails; -1 hides it.
    void SetInsertionMark(int index);
    int InsertionMark() const { return m_insertMark; }
    // Ends a drag without dropping.
    void CancelDrag();

    // ---- per-thumbnail buttons, stacked vertically at the cell's top right
    struct ButtonLayout {
        int count = 0;
        int size = 16;  // square side, pixels
        int spacing = 3;
        int margin = 3;
    };
    void SetThumbButtons(const ButtonLayout& layout);
    ButtonLayout ThumbButtons() const { return m_buttons; }
    std::function<QIcon(int button)> GetThumbButton;   // picture of a button
    std::function<QString(int button)> GetButtonHint;  // hint of a button

    // ---- geometry in viewport coordinates (for painting, hit tests and tests)
    QRect ItemRect(int index) const;   // the whole cell
    QRect ThumbRect(int index) const;  // the picture area
    QRect CheckboxRect(int index) const;
    QRect ButtonRect(int index, int button) const;
    int IndexAt(const QPoint& pos) const;  // -1 outside every cell
    // The hint shown at pos: a button's hint over a button, else the top text.
    QString HintAt(const QPoint& pos) const;
    // Scrolls so that the thumbnail is visible.
    void EnsureVisible(int index);

    // A quarter turn (clockwise or counter-clockwise), flattened on white.
    static QImage RotateQuarter(const QImage& picture, bool clockwise);
    // Turns the stored picture of a thumbnail.
    void RotateImage(int index, bool clockwise);

signals:
    void ImageSelect(int index);  // a click selected a thumbnail
    void ImageAdded(int index);
    void CheckboxClick(int index, bool checked);  // the user changed a check mark
    void ImageDblClick(int index);
    void ThumbButtonClick(int index, int button);
    void DragStarted();
    void DragOver(int insertBefore);            // while dragging
    void DragDrop(int insertBefore);            // at the release
    void EndDrag();                             // after the drop or a cancel
    void MouseMoved(Qt::MouseButtons buttons);  // every mouse move over the view

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Item {
        uint64_t key = 0;  // stable identity across moves
        QImage picture;
        QRect part;  // of picture; null: all of it
        int id = 0;
        int tag = 0;
        QString top;
        QString bottom;
        bool checked = false;
    };

    int columns() const;
    int cellWidth() const;
    int drawnThumbWidth() const;
    int cellHeight() const;
    int textHeight() const;
    void relayout();
    bool validIndex(int index) const { return index >= 0 && index < ImageCount(); }
    int indexOfKey(uint64_t key) const;
    void paintItem(QPainter& p, int index) const;
    void paintInsertionMark(QPainter& p) const;
    QImage fitted(const QImage& picture) const;

    std::vector<Item> m_items;
    std::vector<uint64_t> m_selection;  // keys, in selection order
    uint64_t m_nextKey = 1;
    int m_thumbW = 200;
    int m_thumbH = 200;
    bool m_checkboxes = false;
    bool m_multiSelect = false;
    bool m_dragEnabled = true;
    bool m_dragging = false;
    bool m_pressed = false;
    QPoint m_pressPos;
    int m_deferredSelect = -1;  // plain click inside a group: select it alone at the release
    int m_insertMark = -1;
    ButtonLayout m_buttons;
};

}  // namespace kolba::platform
