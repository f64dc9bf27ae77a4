// In-memory datasets and data sources.
#include "platform/vcl/MemData.h"

#include <QPartialOrdering>
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/Rounding.h"

namespace {

constexpr const char* kNotEditing = "Dataset not in edit or insert mode";

bool isStringType(TFieldType t)
{
    return t == TFieldType::String || t == TFieldType::WideString;
}
bool isTextType(TFieldType t)
{
    return isStringType(t) || t == TFieldType::WideMemo;
}
bool isIntType(TFieldType t)
{
    return t == TFieldType::Integer || t == TFieldType::SmallInt || t == TFieldType::AutoInc;
}

// A string field whose size is zero or negative, other than kAnyLength, counts as 20 characters;
// kAnyLength passes through and means no limit. For example, Size=0 gives 20. The sizes of other
// types are returned unchanged.
int effectiveSize(const TFieldDef& d)
{
    if (isStringType(d.Type))
        return d.Size > 0 || d.Size == kAnyLength ? d.Size : 20;
    return d.Size;
}

[[noreturn]] void badValue(const TFieldDef& d, const QVariant& v)
{
    throw std::invalid_argument(
        QStringLiteral("'%1' is not a valid value for field '%2'").arg(v.toString(), d.Name).toStdString());
}

// Brings a value to the stored form of the field's type; a null or invalid value stays null.
QVariant coerce(const TFieldDef& d, const QVariant& v)
{
    // Both an invalid QVariant and a null one become an invalid QVariant, which every reader
    // treats as null.
    if (!v.isValid() || v.isNull())
        return {};
    const int srcType = v.typeId();
    const bool srcIsText = srcType == QMetaType::QString || srcType == QMetaType::QByteArray;
    if (isTextType(d.Type)) {
        QString s = v.toString();
        // Only String and WideString are cut to size, so a WideMemo keeps its full text. With size
        // 5, "Hello world" is stored as "Hello".
        if (isStringType(d.Type) && effectiveSize(d) != kAnyLength)
            s.truncate(effectiveSize(d));
        return s;
    }
    if (isIntType(d.Type)) {
        qlonglong n = 0;
        // Floating-point sources round half to even, so 2.5 becomes 2 and 3.5 becomes 4. Text is
        // trimmed and must parse as a whole integer: " 42 " gives 42, while "4.2" throws.
        if (srcType == QMetaType::Double || srcType == QMetaType::Float) {
            n = kolba::RoundHalfEven(static_cast<long double>(v.toDouble()));
        } else {
            bool ok = false;
            n = srcIsText ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
            if (!ok)
                badValue(d, v);
        }
        // The range is -32768..32767 for SmallInt and the int range for Integer and AutoInc. For
        // example, 40000 written to a SmallInt throws out_of_range.
        const qlonglong lo =
            d.Type == TFieldType::SmallInt ? std::numeric_limits<qint16>::min() : std::numeric_limits<int>::min();
        const qlonglong hi =
            d.Type == TFieldType::SmallInt ? std::numeric_limits<qint16>::max() : std::numeric_limits<int>::max();
        if (n < lo || n > hi)
            throw std::out_of_range(
                QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                    .arg(n)
                    .arg(d.Name)
                    .arg(lo)
                    .arg(hi)
                    .toStdString());
        return static_cast<int>(n);
    }
    if (d.Type == TFieldType::Float) {
        bool ok = false;
        const double x = srcIsText ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
        if (!ok)
            badValue(d, v);
        return x;
    }
    if (d.Type == TFieldType::Boolean) {
        // Text accepts only "true" or "false" in any case, so the text "1" throws. Numbers and
        // other sources go through QVariant::toBool.
        if (srcIsText) {
            const QString s = v.toString().trimmed();
            if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                return true;
            if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                return false;
            badValue(d, v);
        }
        return v.toBool();
    }
    // Graphic and blob: text becomes its UTF-8 bytes; anything else (bytes, images) is kept as given.
    if (srcType == QMetaType::QString)
        return v.toString().toUtf8();
    return v;
}

// Ascending order of the sort field; nulls first.
int compareValues(const QVariant& a, const QVariant& b)
{
    // Null sorts before any value, and two nulls are equal.
    const bool an = a.isNull(), bn = b.isNull();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString) {
        // Strings are compared ignoring case first and then exactly, so "abc" and "ABC" get a
        // fixed order and are not equal.
        const int c = a.toString().compare(b.toString(), Qt::CaseInsensitive);
        return c != 0 ? c : a.toString().compare(b.toString());
    }
    // Other types use QVariant::compare. An unordered result counts as equal.
    const QPartialOrdering o = QVariant::compare(a, b);
    if (o == QPartialOrdering::Less)
        return -1;
    if (o == QPartialOrdering::Greater)
        return 1;
    return 0;
}

}  // namespace

// ---- TField ----

QString TField::FieldName() const
{
    // Each TField stores only its owner and its column index and reads the definition on every
    // call.
    return m_owner->m_defs[m_index].Name;
}
TFieldType TField::DataType() const
{
    return m_owner->m_defs[m_index].Type;
}
int TField::Size() const
{
    return effectiveSize(m_owner->m_defs[m_index]);
}
bool TField::IsNull() const
{
    // Reads through the owner, so during Edit or Insert this reflects the edit buffer rather than
    // the stored record.
    return m_owner->fieldValue(m_index).isNull();
}
void TField::Clear()
{
    m_owner->setFieldValue(m_index, QVariant());
}
QVariant TField::Value() const
{
    return m_owner->fieldValue(m_index);
}
void TField::SetValue(const QVariant& v)
{
    m_owner->setFieldValue(m_index, v);
}

QString TField::AsString() const
{
    const QVariant v = Value();
    if (v.isNull())
        return {};
    switch (DataType()) {
    case TFieldType::Boolean: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    // Uses 15 significant digits, so 0.1 prints as "0.1" rather than as its full binary expansion.
    case TFieldType::Float: return QString::number(v.toDouble(), 'g', 15);
    case TFieldType::Graphic:
    case TFieldType::Blob: return QString::fromUtf8(v.toByteArray());
    default: return v.toString();
    }
}
void TField::SetAsString(const QString& s)
{
    // The text goes through coerce, so it is parsed for the field's type. For example, "12" on an
    // Integer field stores 12, and "x" throws.
    SetValue(s);
}

int TField::AsInteger() const
{
    const QVariant v = Value();
    if (v.isNull())
        return 0;
    if (DataType() == TFieldType::Float) {
        // Rounds half to even, so 2.5 gives 2, and values outside the int range throw.
        const long long r = kolba::RoundHalfEven(static_cast<long double>(v.toDouble()));
        if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max())
            throw std::out_of_range("Value of field '" + FieldName().toStdString() + "' is out of the integer range");
        return static_cast<int>(r);
    }
    if (isTextType(DataType())) {
        const QString s = v.toString().trimmed();
        // Blank text reads as 0, but any other text that is not a whole integer throws.
        if (s.isEmpty())
            return 0;
        bool ok = false;
        const int n = s.toInt(&ok);
        if (!ok)
            throw std::invalid_argument("'" + s.toStdString() + "' is not a valid integer value");
        return n;
    }
    return v.toInt();
}
void TField::SetAsInteger(int v)
{
    SetValue(v);
}

double TField::AsFloat() const
{
    const QVariant v = Value();
    if (v.isNull())
        return 0.0;
    if (isTextType(DataType())) {
        const QString s = v.toString().trimmed();
        if (s.isEmpty())
            return 0.0;
        bool ok = false;
        const double x = s.toDouble(&ok);
        if (!ok)
            throw std::invalid_argument("'" + s.toStdString() + "' is not a valid floating point value");
        return x;
    }
    return v.toDouble();
}
void TField::SetAsFloat(double v)
{
    SetValue(v);
}

bool TField::AsBoolean() const
{
    const QVariant v = Value();
    if (v.isNull())
        return false;
    if (isTextType(DataType())) {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        // Blank text reads as false; any text other than true or false, ignoring case, throws.
        if (s.isEmpty() || s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        throw std::invalid_argument("'" + s.toStdString() + "' is not a valid boolean value");
    }
    return v.toBool();
}
void TField::SetAsBoolean(bool v)
{
    SetValue(v);
}

QByteArray TField::AsBytes() const
{
    const QVariant v = Value();
    if (v.isNull())
        return {};
    if (isTextType(DataType()))
        return v.toString().toUtf8();
    return v.toByteArray();
}
void TField::SetAsBytes(const QByteArray& b)
{
    // Bytes for a text field are decoded as UTF-8 and then truncated like any string by coerce.
    if (isTextType(DataType())) {
        SetValue(QString::fromUtf8(b));
    } else {
        SetValue(b);
    }
}

// ---- TMemData ----

TMemData::TMemData(const QString& name, std::vector<TFieldDef> fields, const QString& sortedField, QObject* parent)
    : QObject(parent), m_name(name), m_defs(std::move(fields))
{
    setObjectName(name);
    // One TField per definition, holding its column index; FieldByName hands these out by
    // reference.
    for (int i = 0; i < static_cast<int>(m_defs.size()); ++i)
        m_fields.push_back(std::make_unique<TField>(this, i));
    if (!sortedField.isEmpty()) {
        // The sort field is found by case-insensitive name, and a name that matches no field
        // throws here.
        m_sortIndex = FieldIndex(sortedField);
        if (m_sortIndex < 0)
            throw std::invalid_argument("Sorted field '" + sortedField.toStdString() + "' not found");
    }
}

TMemData::~TMemData() = default;

QString TMemData::Name() const
{
    return m_name;
}

void TMemData::Open()
{
    // Opening an open dataset does nothing. An actual open starts empty, with no current record
    // and the AutoInc counter at 1.
    if (m_active)
        return;
    m_active = true;
    m_state = TDataSetState::Browse;
    m_records.clear();
    m_cur = -1;
    m_eof = m_bof = true;
    m_nextAutoInc = 1;
    notifyData();
}

void TMemData::Close()
{
    if (!m_active)
        return;
    m_active = false;
    m_state = TDataSetState::Inactive;
    // Closing discards every record and any pending edit, and resets the counter.
    m_records.clear();
    m_buffer.clear();
    m_cur = -1;
    m_eof = m_bof = true;
    m_nextAutoInc = 1;
    notifyData();
}

bool TMemData::Active() const
{
    return m_active;
}
TDataSetState TMemData::State() const
{
    return m_state;
}
int TMemData::RecordCount() const
{
    return static_cast<int>(m_records.size());
}
int TMemData::RecNo() const
{
    return m_cur + 1;
}

void TMemData::requireActive(const char* what) const
{
    // Throws logic_error naming the operation when the dataset is closed.
    if (!m_active)
        throw std::logic_error(std::string("Cannot perform this operation on a closed dataset (") + what + ")");
}

// Leaves Edit/Insert state before a move: a changed record is posted, an untouched new one dropped.
void TMemData::requireBrowse(const char*)
{
    // A modified buffer is posted, which may move the record to its sorted position. An unmodified
    // one is cancelled, so an untouched Insert disappears.
    if (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert) {
        if (m_modified) {
            Post();
        } else {
            Cancel();
        }
    }
}

void TMemData::First()
{
    if (!m_active)
        return;
    requireBrowse("First");
    const int before = m_cur;
    // On an empty dataset the current position is -1 and both Bof and Eof are true. recordMoved is
    // emitted only when the position really changes.
    m_cur = m_records.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_records.empty();
    if (m_cur != before)
        notifyMoved();
}

void TMemData::Last()
{
    if (!m_active)
        return;
    requireBrowse("Last");
    const int before = m_cur;
    m_cur = RecordCount() - 1;
    // Last sets Eof while it stays on the last record, so a loop that checks Eof stops after this
    // record.
    m_eof = true;
    m_bof = m_records.empty();
    if (m_cur != before)
        notifyMoved();
}

void TMemData::Next()
{
    if (!m_active)
        return;
    requireBrowse("Next");
    if (m_cur + 1 < RecordCount()) {
        ++m_cur;
        m_bof = m_eof = false;
        notifyMoved();
    } else {
        // Calling Next at the last record moves nothing and sends no notification; it only raises
        // Eof.
        m_eof = true;
        m_bof = m_records.empty();
    }
}

void TMemData::Prior()
{
    if (!m_active)
        return;
    requireBrowse("Prior");
    if (m_cur > 0) {
        --m_cur;
        m_bof = m_eof = false;
        notifyMoved();
    } else {
        // Calling Prior at the first record only raises Bof.
        m_bof = true;
        m_eof = m_records.empty();
    }
}

bool TMemData::Eof() const
{
    // A closed dataset reports both Eof and Bof.
    return !m_active || m_eof;
}
bool TMemData::Bof() const
{
    return !m_active || m_bof;
}

void TMemData::MoveTo(int recNo)
{
    if (!m_active || m_records.empty())
        return;
    requireBrowse("MoveTo");
    const int before = m_cur;
    // The record number is 1-based and clamped. With 5 records, MoveTo(0) goes to 1 and MoveTo(99)
    // goes to 5.
    m_cur = std::clamp(recNo, 1, RecordCount()) - 1;
    m_bof = m_eof = false;
    if (m_cur != before)
        notifyMoved();
}

bool TMemData::Locate(const QString& field, const QVariant& value)
{
    if (!m_active)
        return false;
    const int idx = FieldIndex(field);
    if (idx < 0)
        throw std::invalid_argument("Field '" + field.toStdString() + "' not found");
    // The field is checked before pending edits are posted, so a bad field name leaves an edit in
    // place.
    requireBrowse("Locate");
    QVariant want;
    try {
        want = coerce(m_defs[idx], value);
    } catch (const std::exception&) {
        return false;  // a value the field cannot hold matches no record
    }
    for (int r = 0; r < RecordCount(); ++r) {
        const QVariant& have = m_records[r][idx];
        // A null value finds the first null. For text fields the case-insensitive compare must
        // also be backed by exact equality, so "Abc" does not find "abc".
        const bool match = want.isNull() ? have.isNull()
                                         : (!have.isNull() && compareValues(have, want) == 0 &&
                                            (!isTextType(m_defs[idx].Type) || have.toString() == want.toString()));
        if (match) {
            const int before = m_cur;
            m_cur = r;
            m_bof = m_eof = false;
            if (m_cur != before)
                notifyMoved();
            return true;
        }
    }
    return false;
}

// For each i, gives the first record whose key field equals keys[i] the sort value i, then
// re-sorts. For example, keys [7,3] set 0 on key 7 and 1 on key 3. Keys with no record are
// skipped, and records whose key is not listed keep their old sort value.
void TMemData::RenumberSortField(const QString& keyField, const QList<int>& keys)
{
    if (!m_active)
        return;
    const int key = FieldIndex(keyField);
    if (key < 0)
        throw std::invalid_argument("Field '" + keyField.toStdString() + "' not found");
    if (!isIntType(m_defs[static_cast<size_t>(key)].Type))
        throw std::invalid_argument("Field '" + keyField.toStdString() + "' is not an integer field");
    if (m_sortIndex < 0)
        throw std::logic_error("The dataset has no sorted field");
    requireBrowse("RenumberSortField");
    const int n = RecordCount();
    // Already numbered in this order: nothing to do (the case after every append).
    bool inOrder = keys.size() == n;
    for (int r = 0; inOrder && r < n; ++r) {
        const QVariant& k = m_records[static_cast<size_t>(r)][key];
        const QVariant& v = m_records[static_cast<size_t>(r)][m_sortIndex];
        // The shortcut needs every record to hold keys[r] with sort value r, in the same count as
        // keys.
        inOrder = !k.isNull() && k.toInt() == keys[r] && !v.isNull() && v.toInt() == r;
    }
    if (inOrder)
        return;
    QHash<int, int> rowOf;
    rowOf.reserve(n);
    for (int r = n - 1; r >= 0; --r) {  // the first record of a key wins, as Locate finds it
        const QVariant& k = m_records[static_cast<size_t>(r)][key];
        if (!k.isNull())
            rowOf.insert(k.toInt(), r);
    }
    bool changed = false;
    for (int i = 0; i < keys.size(); ++i) {
        const auto it = rowOf.constFind(keys[i]);
        if (it == rowOf.constEnd())
            continue;
        QVariant& v = m_records[static_cast<size_t>(*it)][m_sortIndex];
        // coerce may throw here, for example when i exceeds a SmallInt sort field's range.
        const QVariant want = coerce(m_defs[static_cast<size_t>(m_sortIndex)], i);
        if (v.isNull() || compareValues(v, want) != 0) {
            v = want;
            stamp(m_records[static_cast<size_t>(*it)]);
            changed = true;
        }
    }
    if (!changed)
        return;
    std::vector<int> order(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r)
        order[static_cast<size_t>(r)] = r;
    // The stable sort keeps records with equal sort values in their current order. The current
    // record is followed to its new row through the order array.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return compareValues(m_records[static_cast<size_t>(a)][m_sortIndex],
                             m_records[static_cast<size_t>(b)][m_sortIndex]) < 0;
    });
    std::vector<Record> sorted;
    sorted.reserve(static_cast<size_t>(n));
    int cur = -1;
    for (int r = 0; r < n; ++r) {
        if (order[static_cast<size_t>(r)] == m_cur)
            cur = r;
        sorted.push_back(std::move(m_records[static_cast<size_t>(order[static_cast<size_t>(r)])]));
    }
    m_records = std::move(sorted);
    const int before = m_cur;
    m_cur = cur;
    notifyData();
    if (m_cur != before)
        notifyMoved();
}

// Maps each non-null value, as an int, to the first row that holds it. Scanning backwards lets
// earlier rows overwrite later ones. The map is empty for an unknown field or a closed dataset.
QHash<int, int> TMemData::RowsByValue(const QString& field) const
{
    QHash<int, int> out;
    const int idx = FieldIndex(field);
    if (idx < 0 || !m_active)
        return out;
    out.reserve(RecordCount());
    for (int r = RecordCount() - 1; r >= 0; --r) {
        const QVariant& v = m_records[static_cast<size_t>(r)][idx];
        if (!v.isNull())
            out.insert(v.toInt(), r);
    }
    return out;
}

void TMemData::beginNew(bool append)
{
    requireActive(append ? "Append" : "Insert");
    requireBrowse("Insert");
    m_prevCur = m_cur;
    // Insert goes before the current record, and Append goes to the end. When there is no current
    // record, both go to the end. A sorted dataset ignores this in Post.
    m_insertAt = append || m_cur < 0 ? RecordCount() : m_cur;
    // The extra slot after the last field is the one RevisionAt reads.
    m_buffer = Record(static_cast<int>(m_defs.size()) + 1);
    // The next counter value is shown at once but only taken by Post.
    for (size_t i = 0; i < m_defs.size(); ++i)
        if (m_defs[i].Type == TFieldType::AutoInc)
            m_buffer[static_cast<int>(i)] = m_nextAutoInc;
    m_state = TDataSetState::Insert;
    m_modified = false;
}

void TMemData::Insert()
{
    beginNew(false);
}
void TMemData::Append()
{
    beginNew(true);
}

void TMemData::Edit()
{
    requireActive("Edit");
    if (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert)
        return;
    // Editing an empty dataset starts an Insert instead.
    if (m_records.empty()) {
        Insert();
        return;
    }
    m_buffer = m_records[m_cur];
    m_state = TDataSetState::Edit;
    m_modified = false;
}

int TMemData::sortedPosition(const Record& rec) const
{
    // Upper bound: after every record with an equal key, so equal keys keep their order.
    int lo = 0, hi = RecordCount();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (compareValues(m_records[static_cast<size_t>(mid)][m_sortIndex], rec[m_sortIndex]) <= 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

void TMemData::Post()
{
    requireActive("Post");
    if (m_state != TDataSetState::Edit && m_state != TDataSetState::Insert)
        return;
    const int before = m_cur;
    stamp(m_buffer);
    if (m_state == TDataSetState::Insert) {
        for (size_t i = 0; i < m_defs.size(); ++i) {
            if (m_defs[i].Type != TFieldType::AutoInc)
                continue;
            const QVariant& v = m_buffer[static_cast<int>(i)];
            // A value the user set raises the counter past it. For example, posting 10 makes the
            // next AutoInc 11; lower values leave the counter alone.
            if (!v.isNull() && v.toInt() >= m_nextAutoInc)
                m_nextAutoInc = v.toInt() + 1;
        }
        int pos = m_sortIndex >= 0 ? sortedPosition(m_buffer) : m_insertAt;
        // Clamping keeps an unsorted insert position inside the list, even though the list may
        // have changed since beginNew.
        pos = std::clamp(pos, 0, RecordCount());
        m_records.insert(m_records.begin() + pos, m_buffer);
        m_cur = pos;
    } else {
        const bool keyChanged =
            m_sortIndex >= 0 && compareValues(m_records[m_cur][m_sortIndex], m_buffer[m_sortIndex]) != 0;
        // A changed sort value removes the record first, so sortedPosition searches the list
        // without it. Otherwise the record is replaced where it is.
        if (keyChanged) {
            m_records.erase(m_records.begin() + m_cur);
            const int pos = sortedPosition(m_buffer);
            m_records.insert(m_records.begin() + pos, m_buffer);
            m_cur = pos;
        } else {
            m_records[m_cur] = m_buffer;
        }
    }
    m_buffer.clear();
    m_state = TDataSetState::Browse;
    m_bof = m_eof = false;
    m_modified = false;
    notifyData();
    if (m_cur != before)
        notifyMoved();
}

// Cancel does not require an open dataset; outside Edit and Insert it does nothing. Cancelling an
// Insert returns to the record that was current before it.
void TMemData::Cancel()
{
    if (m_state == TDataSetState::Insert) {
        m_cur = m_prevCur;
    } else if (m_state != TDataSetState::Edit) {
        return;
    }
    m_buffer.clear();
    m_state = TDataSetState::Browse;
    m_modified = false;
    notifyData();
}

void TMemData::Delete()
{
    requireActive("Delete");
    // Delete during an Insert only discards the new record. During an Edit, the edit is dropped
    // and the record is deleted.
    if (m_state == TDataSetState::Insert) {
        Cancel();
        return;
    }
    if (m_records.empty())
        throw std::logic_error("Cannot perform this operation on an empty dataset");
    m_buffer.clear();
    m_state = TDataSetState::Browse;
    m_records.erase(m_records.begin() + m_cur);
    // Deleting the last record moves to the new last one. On an empty dataset the position becomes
    // -1, with Bof and Eof set.
    if (m_cur >= RecordCount())
        m_cur = RecordCount() - 1;
    m_bof = m_eof = m_records.empty();
    notifyData();
    notifyMoved();
}

int TMemData::FieldIndex(const QString& name) const
{
    // Linear search that ignores case; with duplicate names the first field wins.
    for (size_t i = 0; i < m_defs.size(); ++i)
        if (m_defs[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

TField& TMemData::FieldByName(const QString& name)
{
    TField* f = FindField(name);
    // The message starts with the dataset's name.
    if (!f)
        throw std::invalid_argument(m_name.toStdString() + ": Field '" + name.toStdString() + "' not found");
    return *f;
}

TField* TMemData::FindField(const QString& name)
{
    const int i = FieldIndex(name);
    return i < 0 ? nullptr : m_fields[static_cast<size_t>(i)].get();
}

const std::vector<TFieldDef>& TMemData::FieldDefs() const
{
    return m_defs;
}

QString TMemData::SortedField() const
{
    return m_sortIndex < 0 ? QString() : m_defs[static_cast<size_t>(m_sortIndex)].Name;
}

QVariant TMemData::ValueAt(int row, const QString& field) const
{
    return ValueAt(row, FieldIndex(field));
}

QVariant TMemData::ValueAt(int row, int column) const
{
    // Rows and columns out of range, including an unknown field name mapped to -1, give an invalid
    // QVariant.
    if (row < 0 || row >= RecordCount() || column < 0 || column >= static_cast<int>(m_defs.size()))
        return {};
    return m_records[static_cast<size_t>(row)][column];
}

quint64 TMemData::RevisionAt(int row) const
{
    if (row < 0 || row >= RecordCount())
        return 0;
    // Reads the extra slot after the fields, which stamp is applied to whenever a record is posted
    // or renumbered. An out-of-range row reads 0.
    return m_records[static_cast<size_t>(row)][static_cast<int>(m_defs.size())].toULongLong();
}

QVariant TMemData::fieldValue(int index) const
{
    // During Edit or Insert, fields read the buffer, so unposted changes are visible.
    if (m_state == TDataSetState::Edit || m_state == TDataSetState::Insert)
        return m_buffer[index];
    if (m_cur < 0 || !m_active)
        return {};
    return m_records[static_cast<size_t>(m_cur)][index];
}

void TMemData::setFieldValue(int index, const QVariant& v)
{
    if (m_state != TDataSetState::Edit && m_state != TDataSetState::Insert)
        throw std::logic_error(kNotEditing);
    // If coerce throws, the buffer and the modified flag stay as they were.
    m_buffer[index] = coerce(m_defs[static_cast<size_t>(index)], v);
    m_modified = true;
}

void TMemData::DisableControls()
{
    // Calls nest; each DisableControls needs one EnableControls.
    ++m_disabled;
}

void TMemData::EnableControls()
{
    if (m_disabled == 0)
        return;
    // Only dataChanged is sent on re-enabling, once, and never recordMoved. Extra EnableControls
    // calls at zero are ignored.
    if (--m_disabled == 0)
        emit dataChanged();
}

bool TMemData::ControlsDisabled() const
{
    return m_disabled > 0;
}

void TMemData::notifyData()
{
    if (m_disabled == 0)
        emit dataChanged();
}

void TMemData::notifyMoved()
{
    // Carries the 1-based record number, which is 0 when there is no current record.
    if (m_disabled == 0)
        emit recordMoved(RecNo());
}

// ---- TDataSource ----

TDataSource::TDataSource(QObject* parent) : QObject(parent) {}

TMemData* TDataSource::DataSet() const
{
    return m_dataSet;
}

void TDataSource::SetDataSet(TMemData* ds)
{
    // Setting the same dataset again neither reconnects nor emits.
    if (ds == m_dataSet)
        return;
    // The old connections are dropped first, so a dataset that was replaced no longer reaches this
    // source.
    disconnect(m_onData);
    disconnect(m_onMoved);
    disconnect(m_onDestroyed);
    m_dataSet = ds;
    if (ds) {
        m_onData = connect(ds, &TMemData::dataChanged, this, &TDataSource::dataChanged);
        m_onMoved = connect(ds, &TMemData::recordMoved, this, &TDataSource::recordMoved);
        // If the dataset is destroyed while attached, the pointer is cleared and listeners are
        // told it is gone.
        m_onDestroyed = connect(ds, &QObject::destroyed, this, [this] {
            m_dataSet = nullptr;
            emit dataSetChanged(nullptr);
        });
    }
    // Emitted for every real change, including a change to nullptr.
    emit dataSetChanged(ds);
}
