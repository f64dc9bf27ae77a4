// A scrollable view of a page in millimetres holding visual objects that the
// user selects, drags and resizes with the mouse.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <functional>
#include <memory>
#include <vector>

#include "shell/CustomTypes.h"
#include "workspace/ContainerGeometry.h"
#include "workspace/CoordConvert.h"
#include "workspace/VisualObjects.h"

class QPainter;

// Notification with a sender and an object index.
using TObjectEvent = std::function<void(QObject* Sender, int Index)>;

enum class TBorderStyle { bsNone, bsSingle };

class TVisualContainer : public QAbstractScrollArea, public ICoordConvert {
    Q_OBJECT
public:
    explicit TVisualContainer(QWidget* parent = nullptr);
    ~TVisualContainer() override;

    // ---- conversions (Scale, OriginX, OriginY of this view) ----
    using ICoordConvert::LogToScreen;
    using ICoordConvert::ScreenToLog;
    void LogToScreen(long double lX, long double lY, int& sX, int& sY) const override;
    void ScreenToLog(int sX, int sY, long double& lX, long double& lY) const override;
    int LogToScreen(long double Value) const override;
    long double ScreenToLog(int Value) const override;
    // The screen's logical resolution (96 on a standard display).
    int PixelsPerInch() const;

    // ---- page and zoom ----
    long double LogicalWidth() const { return m_logicalWidth; }
    long double LogicalHeight() const { return m_logicalHeight; }
    void SetLogicalWidth(long double v);
    void SetLogicalHeight(long double v);
    void SetLogicalWidthOnly(long double v) { m_logicalWidth = v; }
    void SetLogicalHeightOnly(long double v) { m_logicalHeight = v; }
    long double Scale() const { return m_scale; }
    virtual void SetScale(long double percent);

    // ---- scrolling (whole millimetres) ----
    int TopRow() const { return m_topRow; }
    int LeftCol() const { return m_leftCol; }
    void SetTopRow(int v);
    void SetLeftCol(int v);
    int OriginX() const { return m_originX; }
    int OriginY() const { return m_originY; }
    kolba::geometry::TScrollAxis VertScroll() const { return m_vert; }
    kolba::geometry::TScrollAxis HorzScroll() const { return m_horz; }
    virtual void RecalcScrollRanges();

    // ---- grid ----
    int CellWidth() const { return m_cellWidth; }
    int CellHeight() const { return m_cellHeight; }
    void SetCellWidth(int v) { m_cellWidth = v; }
    void SetCellHeight(int v) { m_cellHeight = v; }
    long double CellLogWidth() const { return m_cellLogWidth; }
    long double CellLogHeight() const { return m_cellLogHeight; }
    void SetCellLogWidth(long double v) { m_cellLogWidth = v; }
    void SetCellLogHeight(long double v) { m_cellLogHeight = v; }
    // Page margin, a length in screen pixels.
    int Otstup() const { return m_otstup; }
    void SetOtstup(int v) { m_otstup = v; }
    // Pixel position of the cell numbered `index` (from 1), row by row.
    TCellPoint GetCellPos(int ACellWidth, int index) const;
    virtual void FitToCells();
    void SetupSelectedObject(int SelectedIndex);

    // ---- objects ----
    int ObjectCount() const { return static_cast<int>(m_objects.size()); }
    TBaseVisualObject* Object(int i) const;
    // Creates an object of the class in the next cell; it becomes CurrentObject.
    virtual TBaseVisualObject* AddRectObject(TVisualObjectClass AObjectType);
    // Removes and frees the object; CurrentObject is cleared when it was that one.
    void DeleteObject(TBaseVisualObject* obj);
    TBaseVisualObject* CurrentObject() const { return m_currentObject; }
    void SetCurrentObject(TBaseVisualObject* obj) { m_currentObject = obj; }
    int Selected() const { return m_selected; }
    void SetSelected(int v);
    TBaseVisualObject* SelectedObject() const;
    TVisualObjectClass ObjectType() const { return m_objectType; }
    void SetObjectType(TVisualObjectClass t) { m_objectType = t; }
    bool IsDragging() const { return m_dragging; }
    bool IsConstructing() const { return m_constructing; }

    bool VertexEnabled() const { return m_vertexEnabled; }
    void SetVertexEnabled(bool v);
    QColor BorderColor() const { return m_borderColor; }
    void SetBorderColor(const QColor& c);
    bool BorderShow() const { return m_borderShow; }
    void SetBorderShow(bool v);
    TBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TBorderStyle s);

    virtual Qt::CursorShape GetHitCursor(int kind) const;

    TObjectEvent OnObjectSelect;
    TObjectEvent OnBeginConstruct;
    TObjectEvent OnEndConstruct;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    // Every object draws itself in list order; the selected one gets the highlight pen.
    void PaintObjects(QPainter& painter, bool vertexEnabled);
    // Index of the topmost object hit at the client pixel, -1 for none.
    int HitTestAt(int x, int y, uint32_t& hitCode) const;
    void ClientFillWhite(QPainter& painter);

private:
    void updateBar(QScrollBar* bar, const kolba::geometry::TScrollAxis& axis);
    void onVerticalBar(int value);
    void onHorizontalBar(int value);
    void dragTo(const TFloatPoint& P);
    void selectByKey(int key);

    long double m_logicalWidth = 0;
    long double m_logicalHeight = 0;
    long double m_scale = 100;
    int m_topRow = 0;
    double m_wheelRemainder = 0;  // millimetres of small wheel steps not yet scrolled
    int m_leftCol = 0;
    int m_originX = 0;
    int m_originY = 0;
    kolba::geometry::TScrollAxis m_vert;
    kolba::geometry::TScrollAxis m_horz;
    bool m_updatingBars = false;

    int m_cellWidth = 150;
    int m_cellHeight = 150;
    long double m_cellLogWidth = 0;
    long double m_cellLogHeight = 0;
    int m_otstup = 0;

    std::vector<std::unique_ptr<TBaseVisualObject>> m_objects;
    TVisualObjectClass m_objectType = nullptr;
    bool m_constructing = false;
    bool m_dragging = false;
    TBaseVisualObject* m_currentObject = nullptr;
    int m_selected = -1;
    TFloatPoint m_startDrag;
    uint32_t m_startHitState = 0;

    bool m_vertexEnabled = false;
    QColor m_borderColor{192, 192, 192};
    bool m_borderShow = true;
    TBorderStyle m_borderStyle = TBorderStyle::bsNone;
};
