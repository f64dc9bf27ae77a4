// Table model over a data source, for the views that show a dataset.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>

#include "platform/vcl/MemData.h"

// Columns are the dataset's fields, rows its records in sorted order. Follows the data
// source's dataSetChanged and dataChanged (full reset). Read-only.
class TMemDataModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TMemDataModel(TDataSource* source = nullptr, QObject* parent = nullptr);
    void SetDataSource(TDataSource* source);
    TDataSource* DataSource() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    int columnOf(const QString& fieldName) const;  // -1 when unknown

private:
    void reset();

    QPointer<TDataSource> m_source;
    QMetaObject::Connection m_onData, m_onSet;
};

namespace kolba::platform {
using ::TMemDataModel;
}
