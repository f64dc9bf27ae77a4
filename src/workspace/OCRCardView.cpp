// Card view of the recognized texts.
#include "workspace/OCRCardView.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A memo shows line breaks as LF; records keep them as CR LF.
QString toMemo(QString text)
{
    // CR LF pairs are replaced first so that each becomes one LF; doing lone CRs first would turn
    // every CR LF into two breaks. For example, "a\r\nb\rc" becomes "a\nb\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Each LF becomes CR LF, so a record whose breaks were lone CRs comes back with CR LF breaks.
QString fromMemo(QString text)
{
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

}  // namespace

TOCRCardView::TOCRCardView(const QString& nameField, const QString& textField, QWidget* parent)
    : QScrollArea(parent), m_nameField(nameField), m_textField(textField)
{
    // The body takes the viewport's width, and the horizontal bar stays off, so cards of width 0
    // follow the view instead of scrolling sideways.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_body = new QWidget;
    m_layout = new QVBoxLayout(m_body);
    m_layout->setContentsMargins(4, 4, 4, 4);
    m_layout->setSpacing(6);
    // The stretch stays the last item of the layout, below every card, so the cards stay packed at
    // the top.
    m_layout->addStretch(1);
    setWidget(m_body);  // the scroll area owns the body
    // A reset of the model refills or rebuilds the cards through reload, so callers never have to
    // call it themselves.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &TOCRCardView::reload);
}

// The filter is removed before the scroll area's own destructor deletes the body; the QPointer
// test skips memos that are already gone.
TOCRCardView::~TOCRCardView()
{
    // Memos may still report their focus loss while the body goes.
    for (Card& c : m_cards)
        if (c.text)
            c.text->removeEventFilter(this);
}

void TOCRCardView::SetDataSource(TDataSource* source)
{
    // reload runs here as well, so the cards match the new source whether or not the model
    // signalled a reset.
    m_model.SetDataSource(source);
    reload();
}

QLabel* TOCRCardView::NameRow(int card) const
{
    // An index out of range, or a label that has already been destroyed, gives nullptr.
    return card >= 0 && card < CardCount() ? m_cards[static_cast<size_t>(card)].name.data() : nullptr;
}

QPlainTextEdit* TOCRCardView::TextRow(int card) const
{
    return card >= 0 && card < CardCount() ? m_cards[static_cast<size_t>(card)].text.data() : nullptr;
}

void TOCRCardView::SetCardWidth(int width)
{
    // Negative widths become 0, which means follow the view.
    m_cardWidth = std::max(0, width);
    for (Card& c : m_cards) {
        if (!c.frame)
            continue;
        if (m_cardWidth > 0)
            c.frame->setFixedWidth(m_cardWidth);
        else
            c.frame->setMaximumWidth(QWIDGETSIZE_MAX);
        // A memo's height depends on its wrap width, so every memo is fitted again.
        if (c.text)
            fitMemo(*c.text);
    }
}

void TOCRCardView::SetNameStyle(const QColor& background, const QColor& text)
{
    m_nameBackground = background;
    m_nameColor = text;
    // Existing captions are restyled here; captions created later get the colours in rebuild.
    for (Card& c : m_cards)
        if (c.name)
            styleName(*c.name);
}

void TOCRCardView::styleName(QLabel& label) const
{
    // Without autoFillBackground the label does not paint its Window colour, and the caption
    // background would not show.
    label.setAutoFillBackground(true);
    QPalette pal = label.palette();
    pal.setColor(QPalette::Window, m_nameBackground);
    pal.setColor(QPalette::WindowText, m_nameColor);
    label.setPalette(pal);
}

QString TOCRCardView::cell(int row, const QString& field) const
{
    // A field the model lacks gives an empty string instead of a lookup at column -1.
    const int col = m_model.columnOf(field);
    if (col < 0)
        return QString();
    return m_model.data(m_model.index(row, col), Qt::EditRole).toString();
}

void TOCRCardView::reload()
{
    // A dataset without the text field (the gallery) has no cards.
    const int rows = m_model.columnOf(m_textField) < 0 ? 0 : m_model.rowCount();
    // Cards are rebuilt only when the number of rows changes; with the same count they are only
    // refilled, so the widgets and the focus are kept.
    if (rows != CardCount())
        rebuild(rows);
    for (int i = 0; i < rows; ++i)
        fill(i);
}

void TOCRCardView::rebuild(int rows)
{
    // Old memos are detached first, so a late FocusOut cannot reach eventFilter with an index into
    // the new card list.
    for (Card& c : m_cards) {
        if (c.text)
            c.text->removeEventFilter(this);
        if (c.frame) {
            c.frame->hide();
            c.frame->deleteLater();  // a memo may be inside its own event handler
        }
    }
    m_cards.clear();
    for (int i = 0; i < rows; ++i) {
        auto* frame = new QFrame(m_body);
        frame->setFrameShape(QFrame::StyledPanel);
        auto* lay = new QVBoxLayout(frame);
        lay->setContentsMargins(2, 2, 2, 2);
        lay->setSpacing(2);
        auto* name = new QLabel(frame);
        name->setObjectName(QStringLiteral("cxGridDBCardViewRow2"));
        name->setFocusPolicy(Qt::NoFocus);
        name->setTextFormat(Qt::PlainText);
        styleName(*name);
        auto* text = new QPlainTextEdit(frame);
        text->setObjectName(QStringLiteral("cxGridDBCardViewRow3"));
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // The filter routes the memo's FocusOut to eventFilter, where edits are reported.
        text->installEventFilter(this);
        lay->addWidget(name);
        lay->addWidget(text);
        if (m_cardWidth > 0)
            frame->setFixedWidth(m_cardWidth);
        // Inserting at i keeps the cards in model row order and ahead of the trailing stretch.
        m_layout->insertWidget(i, frame);
        m_cards.push_back(Card{frame, name, text});
    }
}

void TOCRCardView::fill(int card)
{
    // card must lie in 0..CardCount()-1; reload only passes rows below the count that rebuild
    // made.
    Card& c = m_cards[static_cast<size_t>(card)];
    if (c.name)
        c.name->setText(cell(card, m_nameField));
    if (c.text) {
        const QString value = toMemo(cell(card, m_textField));
        // The text is compared first so that an unchanged memo keeps its cursor and undo history,
        // for example after the owner wrote an edit back into the record.
        if (c.text->toPlainText() != value)
            c.text->setPlainText(value);  // also clears the modified mark
        fitMemo(*c.text);
    }
}

void TOCRCardView::fitMemo(QPlainTextEdit& memo) const
{
    // The cell follows its text, from one line up to MaxLines lines.
    const QFontMetrics fm(memo.font());
    // For example, a card width of 300 wraps at 288 pixels; with width 0 and a viewport of 500 the
    // text wraps at 480. Any result below 40 is raised to 40.
    int width = m_cardWidth > 0 ? m_cardWidth - 12 : viewport()->width() - 20;
    width = std::max(width, 40);
    // Every line of the text counts, an empty last line after a final break too.
    int lines = 0;
    // Each paragraph is measured with word wrap at that width; an empty paragraph is measured as
    // one space, so it counts as one line.
    for (const QString& line : memo.toPlainText().split(QLatin1Char('\n'))) {
        const int h =
            fm.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, line.isEmpty() ? QStringLiteral(" ") : line)
                .height();
        // This is a ceiling division of the wrapped height by the line spacing: a height of 45 at
        // spacing 15 gives 3 lines, and 46 gives 4.
        lines += std::max(1, (h + fm.lineSpacing() - 1) / fm.lineSpacing());
        // Counting stops at the cap, so long texts are not measured to their end.
        if (lines >= MaxLines)
            break;
    }
    lines = std::clamp(lines, 1, MaxLines);
    // Frame, document margins and the layout's slack below the last line.
    const int frame =
        2 * memo.frameWidth() + static_cast<int>(2 * memo.document()->documentMargin()) + fm.lineSpacing() / 2;
    // For example, 3 lines at spacing 15 with a frame width of 1 and a document margin of 4 give
    // 45 + 2 + 8 + 7 = 62 pixels.
    memo.setFixedHeight(lines * fm.lineSpacing() + frame);
}

bool TOCRCardView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        for (int i = 0; i < CardCount(); ++i) {
            QPlainTextEdit* memo = m_cards[static_cast<size_t>(i)].text;
            if (memo != watched)
                continue;
            // The modified mark is cleared before the callback, so the next FocusOut does not
            // report the same edit again. Only a text that differs from the record after LF became
            // CR LF is reported.
            if (memo->document()->isModified()) {
                memo->document()->setModified(false);
                const QString text = fromMemo(memo->toPlainText());
                if (text != cell(i, m_textField) && OnTextEdited)
                    OnTextEdited(i, text);
            }
            break;
        }
    }
    // The event is never consumed; the memo still gets its FocusOut.
    return QScrollArea::eventFilter(watched, event);
}
