// In-memory datasets with typed fields, a sorted field and a cursor, and the
// data source that views attach to.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>
#include <memory>
#include <vector>

enum class TFieldType { String, WideString, Integer, SmallInt, Float, Boolean, AutoInc, Graphic, Blob, WideMemo };
// Size of a string field that holds any length (file paths and names).
inline constexpr int kAnyLength = -1;
struct TFieldDef {
    QString Name;
    TFieldType Type;
    int Size = 0;  // characters for strings (0 = 20, kAnyLength = no limit)
};
enum class TDataSetState { Inactive, Browse, Edit, Insert };

class TMemData;

// A field of the current record (or of the edit buffer while editing).
// Writing outside Edit/Insert state throws std::logic_error("Dataset not in edit or insert mode").
class TField {
public:
    TField(TMemData* owner, int index) : m_owner(owner), m_index(index) {}
    QString FieldName() const;
    TFieldType DataType() const;
    int Size() const;  // effective size: strings 20 when the definition says 0; kAnyLength: no limit
    int Index() const { return m_index; }
    bool IsNull() const;
    void Clear();
    QVariant Value() const;
    void SetValue(const QVariant& v);
    QString AsString() const;
    void SetAsString(const QString& s);  // strings cut to Size (unless kAnyLength)
    int AsInteger() const;
    void SetAsInteger(int v);
    double AsFloat() const;
    void SetAsFloat(double v);
    bool AsBoolean() const;
    void SetAsBoolean(bool v);
    QByteArray AsBytes() const;  // graphic/blob
    void SetAsBytes(const QByteArray& b);

private:
    TMemData* m_owner;
    int m_index;
};

class TMemData : public QObject {
    Q_OBJECT
public:
    TMemData(const QString& name, std::vector<TFieldDef> fields, const QString& sortedField = {},
             QObject* parent = nullptr);
    ~TMemData() override;

    QString Name() const;
    void Open();   // starts empty; nothing happens when already open
    void Close();  // empties the records; auto-increment restarts at 1
    bool Active() const;
    TDataSetState State() const;
    int RecordCount() const;
    int RecNo() const;  // from 1; 0 when empty
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const;
    bool Bof() const;
    void MoveTo(int recNo);
    bool Locate(const QString& field, const QVariant& value);  // first match, moves the cursor
    // Gives the record whose integer field keyField holds keys[i] the value i in the
    // sorted field, for every i, and puts the records in order again, in one step
    // (records of keys not listed keep their values; equal values keep their order).
    // The cursor stays on its record. Emits dataChanged once when something changed.
    void RenumberSortField(const QString& keyField, const QList<int>& keys);
    // Row (from 0, in sorted order) of every value of an integer field.
    QHash<int, int> RowsByValue(const QString& field) const;
    void Insert();
    void Append();
    void Edit();
    void Post();
    void Cancel();
    void Delete();                             // the cursor goes to the next record (or the last)
    TField& FieldByName(const QString& name);  // throws std::invalid_argument when unknown
    TField* FindField(const QString& name);
    const std::vector<TFieldDef>& FieldDefs() const;
    QString SortedField() const;
    QVariant ValueAt(int row, const QString& field) const;  // row from 0 in sorted order (for views)
    QVariant ValueAt(int row, int column) const;
    // A number that changes whenever a value of the row (from 0, sorted order) is
    // changed; never the same for two versions of a record of this dataset.
    quint64 RevisionAt(int row) const;
    int FieldIndex(const QString& name) const;  // -1 when unknown
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const;  // nested counter

signals:                 // not emitted while controls are disabled; EnableControls to 0 emits dataChanged once
    void dataChanged();  // records added/removed/changed, opened/closed
    void recordMoved(int recNo);

private:
    friend class TField;
    using Record = QVector<QVariant>;  // the fields, then the record's revision

    QVariant fieldValue(int index) const;
    void setFieldValue(int index, const QVariant& v);
    void requireActive(const char* what) const;
    void requireBrowse(const char* what);  // posts or cancels a pending edit
    void beginNew(bool append);
    int sortedPosition(const Record& rec) const;
    void stamp(Record& rec) { rec[static_cast<int>(m_defs.size())] = ++m_revision; }
    void notifyData();
    void notifyMoved();

    QString m_name;
    std::vector<TFieldDef> m_defs;
    std::vector<std::unique_ptr<TField>> m_fields;
    int m_sortIndex = -1;
    bool m_active = false;
    TDataSetState m_state = TDataSetState::Inactive;
    std::vector<Record> m_records;
    int m_cur = -1;  // row index, -1 when empty
    bool m_eof = true;
    bool m_bof = true;
    Record m_buffer;      // edit/insert buffer
    int m_insertAt = -1;  // where Insert placed the new record (unsorted datasets)
    int m_prevCur = -1;   // cursor before Insert/Append, restored on Cancel
    int m_nextAutoInc = 1;
    quint64 m_revision = 0;   // the last revision given
    bool m_modified = false;  // a field was set since Edit/Insert
    int m_disabled = 0;
    bool m_pendingData = false;
    bool m_pendingMove = false;
};

class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* parent = nullptr);
    TMemData* DataSet() const;
    void SetDataSet(TMemData* ds);  // nullptr detaches

signals:
    void dataChanged();
    void recordMoved(int recNo);
    void dataSetChanged(TMemData* ds);

private:
    TMemData* m_dataSet = nullptr;
    QMetaObject::Connection m_onData, m_onMoved, m_onDestroyed;
};

namespace kolba::platform {
using ::TDataSetState;
using ::TDataSource;
using ::TField;
using ::TFieldDef;
using ::TFieldType;
using ::TMemData;
}  // namespace kolba::platform
