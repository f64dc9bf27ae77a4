// Card view of the recognized texts: one card per record of a data source, the
// record's name as a caption row above a memo of its text.
#pragma once

#include <QColor>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <vector>

#include "platform/vcl/MemDataModel.h"

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

class TOCRCardView : public QScrollArea {
    Q_OBJECT
public:
    // Field shown as the caption row and field shown in the memo.
    TOCRCardView(const QString& nameField, const QString& textField, QWidget* parent = nullptr);
    ~TOCRCardView() override;

    void SetDataSource(TDataSource* source);
    TMemDataModel* Model() { return &m_model; }

    int CardCount() const { return static_cast<int>(m_cards.size()); }
    QLabel* NameRow(int card) const;
    QPlainTextEdit* TextRow(int card) const;

    // Width of every card in pixels (0: follow the view).
    int CardWidth() const { return m_cardWidth; }
    void SetCardWidth(int width);
    // Colours of the caption row of every card.
    void SetNameStyle(const QColor& background, const QColor& text);
    QColor NameBackground() const { return m_nameBackground; }
    QColor NameColor() const { return m_nameColor; }

    // A memo lost the focus with a text other than its record's: (row from 0 in
    // the model's order, new text). The owner writes it into the record.
    std::function<void(int row, const QString& text)> OnTextEdited;

    // A memo grows with its text up to this many lines, then scrolls.
    static constexpr int MaxLines = 25;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Card {
        QPointer<QWidget> frame;
        QPointer<QLabel> name;
        QPointer<QPlainTextEdit> text;
    };
    void reload();
    void rebuild(int rows);
    void fill(int card);
    void fitMemo(QPlainTextEdit& memo) const;
    void styleName(QLabel& label) const;
    QString cell(int row, const QString& field) const;

    QString m_nameField;
    QString m_textField;
    TMemDataModel m_model;
    QWidget* m_body = nullptr;  // owned by the scroll area
    QVBoxLayout* m_layout = nullptr;
    std::vector<Card> m_cards;
    int m_cardWidth = 0;
    QColor m_nameBackground{0xF1, 0xF1, 0xF1};
    QColor m_nameColor{0x80, 0x00, 0x00};
};
