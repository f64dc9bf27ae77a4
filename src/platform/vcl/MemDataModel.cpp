// Table model over a data source.
#include "platform/vcl/MemDataModel.h"

TMemDataModel::TMemDataModel(TDataSource* source, QObject* parent) : QAbstractTableModel(parent)
{
    SetDataSource(source);
}

void TMemDataModel::SetDataSource(TDataSource* source)
{
    // Passing the source already attached returns early, so views are not reset for nothing.
    if (source == m_source)
        return;
    // The reset brackets the swap, so views drop their rows before the old source's counts stop
    // applying. Disconnecting a connection that was never made does nothing.
    beginResetModel();
    disconnect(m_onData);
    disconnect(m_onSet);
    m_source = source;
    if (source) {
        // Every change, whether in records or in which dataset is attached, becomes a full model
        // reset. No row-level insert or remove signals are sent.
        m_onData = connect(source, &TDataSource::dataChanged, this, &TMemDataModel::reset);
        m_onSet = connect(source, &TDataSource::dataSetChanged, this, &TMemDataModel::reset);
    }
    endResetModel();
}

TDataSource* TMemDataModel::DataSource() const
{
    return m_source;
}

void TMemDataModel::reset()
{
    beginResetModel();
    endResetModel();
}

int TMemDataModel::rowCount(const QModelIndex& parent) const
{
    // m_source is a QPointer, so it reads null once the source is destroyed. The model then
    // reports no rows and no columns. A valid parent also gives 0, which keeps the table flat.
    if (parent.isValid() || !m_source || !m_source->DataSet())
        return 0;
    return m_source->DataSet()->RecordCount();
}

int TMemDataModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !m_source || !m_source->DataSet())
        return 0;
    return static_cast<int>(m_source->DataSet()->FieldDefs().size());
}

QVariant TMemDataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_source || !m_source->DataSet())
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const TMemData* ds = m_source->DataSet();
    // A column past the field definitions gives an empty value rather than an out-of-range index.
    if (index.column() >= static_cast<int>(ds->FieldDefs().size()))
        return {};
    const TFieldType t = ds->FieldDefs()[static_cast<size_t>(index.column())].Type;
    // Raw image and blob bytes are not display text.
    if (role == Qt::DisplayRole && (t == TFieldType::Graphic || t == TFieldType::Blob))
        return {};
    // For Graphic and Blob fields, EditRole still returns the raw bytes.
    return ds->ValueAt(index.row(), index.column());
}

QVariant TMemDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || !m_source || !m_source->DataSet())
        return {};
    // Row headers count from 1: section 0 shows 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    const auto& defs = m_source->DataSet()->FieldDefs();
    if (section < 0 || section >= static_cast<int>(defs.size()))
        return {};
    return defs[static_cast<size_t>(section)].Name;
}

int TMemDataModel::columnOf(const QString& fieldName) const
{
    if (!m_source || !m_source->DataSet())
        return -1;
    return m_source->DataSet()->FieldIndex(fieldName);
}
