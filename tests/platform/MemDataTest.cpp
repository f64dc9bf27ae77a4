// In-memory datasets: the sorted field, cursor walks, Locate, editing and posting,
// typed values and the notifications of data sources.
#include "platform/vcl/MemData.h"

#include <QSignalSpy>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <stdexcept>

namespace {

// Exercises TMemData, an in-memory dataset with a cursor and Browse, Edit and Insert states,
// together with its TField values and the TDataSource that passes on its notifications. Records
// are added through Append, the field setters and Post. A dataset built with a sort field keeps
// its records ordered by that field and moves a posted record to its place, while one without a
// sort field keeps the position it was inserted at. Fields may be written only between Edit,
// Insert or Append and Post or Cancel, and moving the cursor posts a pending edit.
std::vector<TFieldDef> galleryFields()
{
    return {
        {"img", TFieldType::Graphic},      {"check_img", TFieldType::Boolean},        {"id", TFieldType::AutoInc},
        {"num", TFieldType::Integer},      {"imgOption", TFieldType::String, 20},     {"Rotate", TFieldType::SmallInt},
        {"pos_x", TFieldType::Float},      {"name_img", TFieldType::WideString, 100}, {"short", TFieldType::String},
        {"ocrtext", TFieldType::WideMemo}, {"sort_id", TFieldType::Integer}};
}

// Adds a record with the given sort key and number.
void add(TMemData& ds, int sortId, int num)
{
    ds.Append();
    ds.FieldByName("sort_id").SetAsInteger(sortId);
    ds.FieldByName("num").SetAsInteger(num);
    ds.Post();
}

// Reads each row by index through ValueAt, which leaves the cursor where it is; a null cell reads
// as 0 through QVariant::toInt.
std::vector<int> column(const TMemData& ds, const QString& field)
{
    std::vector<int> out;
    for (int r = 0; r < ds.RecordCount(); ++r)
        out.push_back(ds.ValueAt(r, field).toInt());
    return out;
}

TEST(TMemData, SortedFieldKeepsOrderAndPostRepositions)
{
    TMemData ds("mdImages", galleryFields(), "sort_id");
    ds.Open();
    add(ds, 5, 1);
    add(ds, 1, 2);
    add(ds, 3, 3);
    add(ds, 3, 4);  // equal keys keep the order they came in
    // Keys posted as 5, 1, 3, 3 come out as 1, 3, 3, 5, and each num follows its record: 2, 3, 4,
    // 1.
    EXPECT_EQ(column(ds, "sort_id"), (std::vector<int>{1, 3, 3, 5}));
    EXPECT_EQ(column(ds, "num"), (std::vector<int>{2, 3, 4, 1}));
    EXPECT_EQ(ds.FieldByName("num").AsInteger(), 4);  // the cursor is on the record just posted
    // RecNo is one-based: num 4 is third of the four records.
    EXPECT_EQ(ds.RecNo(), 3);

    ASSERT_TRUE(ds.Locate("num", 2));
    ds.Edit();
    // Raising num 2's key from 1 to 9 moves the record past key 5 to the end, and the cursor
    // follows it to RecNo 4.
    ds.FieldByName("sort_id").SetAsInteger(9);
    ds.Post();
    EXPECT_EQ(column(ds, "num"), (std::vector<int>{3, 4, 1, 2}));
    EXPECT_EQ(ds.RecNo(), 4);
    EXPECT_EQ(ds.FieldByName("num").AsInteger(), 2);

    ds.Edit();  // an edit that keeps the key leaves the record in place
    ds.FieldByName("num").SetAsInteger(20);
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 4);
}

// A record's revision changes with its values, whatever changes them, and with
// nothing else; a record of a dataset opened again never has an earlier one's.
TEST(TMemData, RevisionChangesWithTheRecordOnly)
{
    TMemData ds("mdImages", galleryFields(), "sort_id");
    ds.Open();
    add(ds, 0, 10);
    add(ds, 1, 11);
    add(ds, 2, 12);
    const auto revisions = [&ds] {
        std::map<int, quint64> out;  // by num
        for (int r = 0; r < ds.RecordCount(); ++r)
            out[ds.ValueAt(r, "num").toInt()] = ds.RevisionAt(r);
        return out;
    };
    const std::map<int, quint64> first = revisions();
    // Each record gets its own revision when it is posted, so the three differ.
    EXPECT_EQ(std::set<quint64>({first.at(10), first.at(11), first.at(12)}).size(), 3u);

    ASSERT_TRUE(ds.Locate("num", 11));
    ds.Edit();
    ds.FieldByName("Rotate").SetAsInteger(90);
    // Only num 11 is edited, so only its revision changes.
    ds.Post();
    std::map<int, quint64> now = revisions();
    EXPECT_NE(now.at(11), first.at(11));
    EXPECT_EQ(now.at(10), first.at(10));
    EXPECT_EQ(now.at(12), first.at(12));

    // Only the records whose sort value the renumbering changes.
    const std::map<int, quint64> before = now;
    // Listed in the order 10, 12, 11, num 10 keeps sort_id 0 while nums 12 and 11 take 1 and 2,
    // which swaps their values, so only those two revisions change.
    ds.RenumberSortField("num", {10, 12, 11});
    now = revisions();
    EXPECT_EQ(now.at(10), before.at(10));
    EXPECT_NE(now.at(11), before.at(11));
    EXPECT_NE(now.at(12), before.at(12));
    // Edit followed by Cancel writes nothing, so no revision moves.
    ds.Edit();
    ds.Cancel();
    EXPECT_EQ(revisions(), now);

    ds.Close();
    ds.Open();
    add(ds, 0, 10);
    // The new record's revision must be above every revision given out before Close, so no earlier
    // revision can match a record of the reopened dataset.
    EXPECT_GT(ds.RevisionAt(0), std::max({now.at(10), now.at(11), now.at(12)}));
    // An index past the last row gives revision 0 rather than throwing.
    EXPECT_EQ(ds.RevisionAt(5), 0u);
}

// One step for every record of a list of keys: the records take their place in
// the list as sort value and their order, the cursor stays on its record, and a
// list that changes nothing says nothing.
TEST(TMemData, RenumberSortFieldOrdersByTheListOfKeys)
{
    // changes is the number of dataChanged signals expected: 0 when the list leaves every sort
    // value and position as it was, otherwise 1 for the whole renumbering.
    struct Case {
        const char* title;
        QList<int> keys;
        std::vector<int> nums;
        std::vector<int> sorts;
        int changes;
    };
    // Records num 1..4 with sort_id 0..3; num doubles as the key.
    const Case cases[] = {
        {"same order", {1, 2, 3, 4}, {1, 2, 3, 4}, {0, 1, 2, 3}, 0},
        {"reversed", {4, 3, 2, 1}, {4, 3, 2, 1}, {0, 1, 2, 3}, 1},
        {"third to the top", {3, 1, 2, 4}, {3, 1, 2, 4}, {0, 1, 2, 3}, 1},
        {"unknown keys skipped", {2, 99, 1}, {2, 1, 3, 4}, {0, 2, 2, 3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TMemData ds("mdImages", galleryFields(), "sort_id");
        ds.Open();
        for (int i = 0; i < 4; ++i)
            add(ds, i, i + 1);
        ASSERT_TRUE(ds.Locate("num", 2));
        QSignalSpy changed(&ds, &TMemData::dataChanged);
        // In the skipped-keys case the unknown 99 still takes up a place in the list, so num 2
        // gets sort_id 0 and num 1 gets 2. Nums 3 and 4 are not listed and keep 2 and 3, which
        // leaves nums 1 and 3 both at 2, with num 1 first.
        ds.RenumberSortField("num", c.keys);
        EXPECT_EQ(column(ds, "num"), c.nums);
        EXPECT_EQ(column(ds, "sort_id"), c.sorts);
        // The cursor was put on num 2 and stays on that record wherever the renumbering moves it.
        EXPECT_EQ(ds.FieldByName("num").AsInteger(), 2);
        EXPECT_EQ(changed.count(), c.changes);
        EXPECT_EQ(ds.State(), TDataSetState::Browse);
    }
    TMemData ds("mdImages", galleryFields(), "sort_id");
    ds.Open();
    // Renumbering by name_img is rejected as an invalid argument, and a dataset without a sort
    // field rejects any renumbering as a logic error.
    EXPECT_THROW(ds.RenumberSortField("name_img", {1}), std::invalid_argument);
    TMemData unsorted("mdAssembly", galleryFields());
    unsorted.Open();
    EXPECT_THROW(unsorted.RenumberSortField("num", {1}), std::logic_error);
}

TEST(TMemData, UnsortedInsertGoesBeforeTheCurrentRecord)
{
    TMemData ds("mdAlias", {{"alias_name", TFieldType::String, 200}, {"id", TFieldType::AutoInc}});
    ds.Open();
    for (const char* n : {"a", "c"}) {
        ds.Append();
        ds.FieldByName("alias_name").SetAsString(n);
        ds.Post();
    }
    ds.Last();
    // Insert places the new record before the cursor's record, which Last left on "c", so "b"
    // lands between the two and becomes RecNo 2.
    ds.Insert();
    ds.FieldByName("alias_name").SetAsString("b");
    ds.Post();
    QStringList names;
    for (int r = 0; r < ds.RecordCount(); ++r)
        names << ds.ValueAt(r, "alias_name").toString();
    EXPECT_EQ(names, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(ds.RecNo(), 2);
}

TEST(TMemData, CursorWalk)
{
    TMemData ds("mdImages", galleryFields(), "sort_id");
    ds.Open();
    // An open dataset with no records is at both ends at once, with RecNo 0 and every field null.
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.RecNo(), 0);
    EXPECT_TRUE(ds.FieldByName("num").IsNull());
    for (int i = 1; i <= 3; ++i)
        add(ds, i, i * 10);
    std::vector<int> seen;
    for (ds.First(); !ds.Eof(); ds.Next())
        seen.push_back(ds.FieldByName("num").AsInteger());
    EXPECT_EQ(seen, (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(ds.RecNo(), 3);  // Next past the end stays on the last record
    seen.clear();
    // Bof turns true only after a Prior from the first record, so the loop still reads num 10.
    for (ds.Last(); !ds.Bof(); ds.Prior())
        seen.push_back(ds.FieldByName("num").AsInteger());
    EXPECT_EQ(seen, (std::vector<int>{30, 20, 10}));
    ds.MoveTo(2);
    EXPECT_EQ(ds.FieldByName("num").AsInteger(), 20);
    EXPECT_FALSE(ds.Eof() || ds.Bof());
    // MoveTo clamps an index past the end to the last record.
    ds.MoveTo(99);
    EXPECT_EQ(ds.RecNo(), 3);
}

TEST(TMemData, Locate)
{
    TMemData ds("mdImages", galleryFields(), "sort_id");
    ds.Open();
    for (int i = 1; i <= 3; ++i)
        add(ds, i, i * 10);
    ds.First();
    EXPECT_TRUE(ds.Locate("NUM", QString("20")));  // field names without regard to case, value converted
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_FALSE(ds.Locate("num", 99));
    EXPECT_EQ(ds.RecNo(), 2);  // a miss leaves the cursor
    // A value that cannot be converted to the field's type is a miss, not an error.
    EXPECT_FALSE(ds.Locate("num", QString("abc")));
    // id is AutoInc, so the third record added holds 3.
    EXPECT_TRUE(ds.Locate("id", 3));
    EXPECT_EQ(ds.RecNo(), 3);
    // An unknown field name throws, while a missing value only returns false.
    EXPECT_THROW(ds.Locate("nofield", 1), std::invalid_argument);
}

TEST(TMemData, DeleteMovesToNextOrLast)
{
    TMemData ds("mdImages", galleryFields(), "sort_id");
    ds.Open();
    for (int i = 1; i <= 3; ++i)
        add(ds, i, i);
    ds.MoveTo(2);
    // Deleting record 2 of 3 lands the cursor on the next record, num 3. Deleting that record, now
    // the last, lands it on the new last record, num 1.
    ds.Delete();
    EXPECT_EQ(ds.FieldByName("num").AsInteger(), 3);
    ds.Delete();
    EXPECT_EQ(ds.FieldByName("num").AsInteger(), 1);
    ds.Delete();
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(ds.RecNo(), 0);
    EXPECT_TRUE(ds.Eof());
    // Delete on an empty dataset throws logic_error.
    EXPECT_THROW(ds.Delete(), std::logic_error);
}

TEST(TMemData, AutoIncrementCancelAndClose)
{
    TMemData ds("mdImages", galleryFields(), "sort_id");
    ds.Open();
    add(ds, 1, 1);
    add(ds, 2, 2);
    ds.Append();
    EXPECT_EQ(ds.State(), TDataSetState::Insert);
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);  // shown at once
    ds.FieldByName("num").SetAsInteger(7);
    ds.Cancel();  // dropped; the number is not used up
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.FieldByName("num").AsInteger(), 2);  // back on the record it was on
    add(ds, 3, 3);
    // Cancel gave id 3 back, so the next posted record takes it and the ids run 1, 2, 3 with no
    // gap.
    EXPECT_EQ(column(ds, "id"), (std::vector<int>{1, 2, 3}));

    ds.Close();
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(ds.State(), TDataSetState::Inactive);
    // A closed dataset refuses Append with logic_error.
    EXPECT_THROW(ds.Append(), std::logic_error);
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 0);
    add(ds, 1, 1);
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 1);  // restarts at 1
}

TEST(TMemData, MovingWhileEditingPostsTheChange)
{
    TMemData ds("mdImages", galleryFields(), "sort_id");
    ds.Open();
    add(ds, 1, 1);
    add(ds, 2, 2);
    ds.First();
    ds.Edit();
    ds.FieldByName("num").SetAsInteger(11);
    // Next posts the pending edit first, which is why the state is Browse and row 0 holds 11.
    ds.Next();
    EXPECT_EQ(ds.State(), TDataSetState::Browse);
    EXPECT_EQ(ds.ValueAt(0, "num").toInt(), 11);
    ds.Append();  // untouched new record is dropped by a move
    ds.First();
    EXPECT_EQ(ds.RecordCount(), 2);
    ds.Edit();
    ds.FieldByName("num").SetAsInteger(99);
    // Cancel restores the posted value, 11, not the value just typed.
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("num").AsInteger(), 11);
}

TEST(TMemData, EditOnEmptyDatasetInserts)
{
    TMemData ds("mdImages", galleryFields(), "sort_id");
    ds.Open();
    // With no record to edit, Edit switches to Insert, and Post then adds the record.
    ds.Edit();
    EXPECT_EQ(ds.State(), TDataSetState::Insert);
    ds.FieldByName("num").SetAsInteger(5);
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 1);
}

TEST(TField, TypedValues)
{
    TMemData ds("mdImages", galleryFields(), "sort_id");
    ds.Open();
    ds.Append();
    TField& opt = ds.FieldByName("imgOption");
    opt.SetAsString("0123456789012345678901234");
    EXPECT_EQ(opt.AsString(), "01234567890123456789");  // cut to 20
    ds.FieldByName("short").SetAsString(QString(30, 'x'));
    EXPECT_EQ(ds.FieldByName("short").AsString().size(), 20);  // no size means 20
    EXPECT_EQ(ds.FieldByName("short").Size(), 20);
    ds.FieldByName("name_img").SetAsString(QString(150, 'y'));
    EXPECT_EQ(ds.FieldByName("name_img").AsString().size(), 100);
    ds.FieldByName("ocrtext").SetAsString(QString(5000, 'z'));
    EXPECT_EQ(ds.FieldByName("ocrtext").AsString().size(), 5000);  // memo is not cut

    TField& check = ds.FieldByName("check_img");
    EXPECT_TRUE(check.IsNull());
    EXPECT_FALSE(check.AsBoolean());
    check.SetAsBoolean(true);
    EXPECT_EQ(check.AsString(), "True");
    check.SetAsString("false");
    EXPECT_FALSE(check.AsBoolean());

    TField& pos = ds.FieldByName("pos_x");
    pos.SetAsFloat(12.5);
    EXPECT_DOUBLE_EQ(pos.AsFloat(), 12.5);
    EXPECT_EQ(pos.AsInteger(), 12);  // halves to even
    // Text is parsed to a float first; 13.5 then rounds to the even 14.
    pos.SetAsString("13.5");
    EXPECT_EQ(pos.AsInteger(), 14);

    TField& rot = ds.FieldByName("Rotate");
    rot.SetAsInteger(270);
    EXPECT_EQ(rot.AsInteger(), 270);
    // Rotate is a SmallInt field and 40000 is too large for it, so the setter throws out_of_range
    // instead of storing a cut value.
    EXPECT_THROW(rot.SetAsInteger(40000), std::out_of_range);
    EXPECT_THROW(ds.FieldByName("num").SetAsString("abc"), std::invalid_argument);
    // Integer text is parsed with the blanks around it trimmed, while text that is not a number
    // throws invalid_argument.
    ds.FieldByName("num").SetAsString(" 42 ");
    EXPECT_EQ(ds.FieldByName("num").AsInteger(), 42);

    // Ten bytes that include two zero bytes; the explicit length keeps the zeros, so the round
    // trip checks binary data in full.
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0", 10);
    ds.FieldByName("img").SetAsBytes(png);
    EXPECT_EQ(ds.FieldByName("img").AsBytes(), png);
    ds.FieldByName("img").Clear();
    EXPECT_TRUE(ds.FieldByName("img").IsNull());
    // An invalid QVariant makes the field null, and a null integer field reads as 0.
    ds.FieldByName("sort_id").SetValue(QVariant());
    ds.Post();
    EXPECT_TRUE(ds.FieldByName("sort_id").IsNull());
    EXPECT_EQ(ds.FieldByName("sort_id").AsInteger(), 0);
}

TEST(TField, WritingOutsideEditThrows)
{
    TMemData ds("mdImages", galleryFields(), "sort_id");
    ds.Open();
    add(ds, 1, 1);
    try {
        // add() leaves the dataset in Browse, so this write throws and the value stays 1.
        ds.FieldByName("num").SetAsInteger(2);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
    }
    EXPECT_EQ(ds.FieldByName("num").AsInteger(), 1);
    // FieldByName throws for an unknown name, while FindField returns nullptr; both match names
    // without regard to case.
    EXPECT_THROW(ds.FieldByName("nofield"), std::invalid_argument);
    EXPECT_EQ(ds.FindField("nofield"), nullptr);
    EXPECT_EQ(ds.FindField("NUM"), &ds.FieldByName("num"));
}

TEST(TMemData, NotificationsAndDisableControls)
{
    TMemData ds("mdImages", galleryFields(), "sort_id");
    TDataSource src;
    src.SetDataSet(&ds);
    QSignalSpy data(&src, &TDataSource::dataChanged);
    QSignalSpy moved(&src, &TDataSource::recordMoved);
    ds.Open();
    // Open sends one dataChanged and each posted record one more, so there are 3 after two adds.
    EXPECT_EQ(data.count(), 1);
    add(ds, 1, 1);
    add(ds, 2, 2);
    EXPECT_EQ(data.count(), 3);
    moved.clear();
    ds.First();
    ASSERT_EQ(moved.count(), 1);
    // recordMoved carries the new one-based RecNo.
    EXPECT_EQ(moved.takeFirst().at(0).toInt(), 1);
    ds.First();  // already there
    EXPECT_EQ(moved.count(), 0);

    data.clear();
    // DisableControls nests: two calls need two EnableControls before notifications start again,
    // and the changes held back arrive as a single dataChanged.
    ds.DisableControls();
    ds.DisableControls();
    add(ds, 3, 3);
    ds.Next();
    ds.Delete();
    ds.EnableControls();
    EXPECT_TRUE(ds.ControlsDisabled());
    EXPECT_EQ(data.count(), 0);
    EXPECT_EQ(moved.count(), 0);
    ds.EnableControls();
    EXPECT_FALSE(ds.ControlsDisabled());
    EXPECT_EQ(data.count(), 1);  // one change for the whole batch
    ds.EnableControls();         // unbalanced call: nothing happens
    EXPECT_EQ(data.count(), 1);
    ds.Close();
    // Close sends one more dataChanged.
    EXPECT_EQ(data.count(), 2);
}

TEST(TDataSource, AttachDetachAndDestroyedDataSet)
{
    TDataSource src;
    QSignalSpy changed(&src, &TDataSource::dataSetChanged);
    QSignalSpy data(&src, &TDataSource::dataChanged);
    TMemData a("mdImages", galleryFields(), "sort_id");
    {
        TMemData b("mdAssembly", galleryFields(), "num");
        src.SetDataSet(&a);
        // Attaching b detaches a, so only b's Open reaches the source.
        src.SetDataSet(&b);
        EXPECT_EQ(src.DataSet(), &b);
        a.Open();
        EXPECT_EQ(data.count(), 0);  // the detached dataset no longer reaches the source
        b.Open();
        EXPECT_EQ(data.count(), 1);
    }
    // Destroying b at the end of the block detaches it from the source, and the third
    // dataSetChanged carries nullptr.
    EXPECT_EQ(src.DataSet(), nullptr);
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.at(2).at(0).value<TMemData*>(), nullptr);
    // Setting the same nullptr again emits nothing.
    src.SetDataSet(nullptr);
    EXPECT_EQ(changed.count(), 3);
}

TEST(TMemData, UnknownSortedFieldIsRejected)
{
    // The sort field must name one of the dataset's fields.
    EXPECT_THROW(TMemData("x", {{"a", TFieldType::Integer}}, "b"), std::invalid_argument);
}

}  // namespace
