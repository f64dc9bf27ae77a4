// The table model follows its data source's dataset.
#include "platform/vcl/MemDataModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Drives a TMemDataModel through a TDataSource as the source moves from no dataset, to a sorted
// dataset filled record by record, to a second dataset, and back to none. Each step checks the
// column count, header names, the row order and the roles in which cells give their values.
// QAbstractItemModelTester watches every change and only warns when the model contract is broken.
TEST(TMemDataModel, FollowsTheDataSource)
{
    TMemData images("mdImages",
                    {{"img", TFieldType::Graphic},
                     {"id", TFieldType::AutoInc},
                     {"name_img", TFieldType::WideString, 100},
                     {"sort_id", TFieldType::Integer}},
                    "sort_id");
    TMemData assembly("mdAssembly", {{"num", TFieldType::Integer}, {"ocrtext", TFieldType::WideMemo}}, "num");
    TDataSource src;
    TMemDataModel model(&src);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);

    src.SetDataSet(&images);
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "name_img");
    // Column lookup ignores case, so SORT_ID finds sort_id at index 3.
    EXPECT_EQ(model.columnOf("SORT_ID"), 3);
    images.Open();
    // The records are appended with sort_id 2 and then 1, so the sorted field puts "page 1" in row
    // 0.
    for (int k : {2, 1}) {
        images.Append();
        images.FieldByName("sort_id").SetAsInteger(k);
        images.FieldByName("name_img").SetAsString(QString("page %1").arg(k));
        images.FieldByName("img").SetAsBytes("bytes");
        images.Post();
    }
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0, 2)).toString(), "page 1");  // rows in sorted order
    // Row 1 holds the record with sort_id 2, the first one posted, so its AutoInc id is 1.
    EXPECT_EQ(model.data(model.index(1, 1), Qt::EditRole).toInt(), 1);
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());  // no bytes as display text
    EXPECT_EQ(model.data(model.index(0, 0), Qt::EditRole).toByteArray(), "bytes");

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    src.SetDataSet(&assembly);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.rowCount(), 0);
    // images is no longer attached, so closing it sends no further reset and the count stays at 1.
    images.Close();
    EXPECT_EQ(reset.count(), 1);  // no longer shown
    src.SetDataSet(nullptr);
    EXPECT_EQ(model.columnCount(), 0);
}

}  // namespace
