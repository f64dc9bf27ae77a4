// The late-binding layer against a real office: names without regard to case,
// enumerations as integers, structures by type name, errors with the office's message.
#include "OfficeTestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>

using kolba::ole::CreateOleObject;
using kolba::ole::EOleError;
using kolba::ole::OleVariant;

namespace {

class OleLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        KOLBA_REQUIRE_OFFICE();
        smgr = CreateOleObject("com.sun.star.ServiceManager");
        desktop = smgr("CreateInstance", "com.sun.star.frame.Desktop");
        std::vector<OleVariant> props{Prop("Hidden", true)};
        doc = desktop("LoadComponentFromURL", "private:factory/swriter", "_blank", 0, props);
    }
    void TearDown() override
    {
        if (doc.IsObject())
            doc("Close", true);
    }
    OleVariant Prop(const char* name, const OleVariant& v)
    {
        OleVariant p = smgr("Bridge_GetStruct", "com.sun.star.beans.PropertyValue");
        p.Set("Name", name);
        p.Set("Value", v);
        return p;
    }
    OleVariant smgr, desktop, doc;
};

TEST_F(OleLayer, NamesWithoutRegardToCaseTextAndProperties)
{
    OleVariant text = doc("GetText");
    OleVariant cursor = text("CreateTextCursor");
    cursor("SetString", "Hello");
    EXPECT_EQ(doc.Get("Text")("getString").ToString(), "Hello");
    EXPECT_EQ(doc("gettext").Get("STRING").ToString(), "Hello");
    // a read of a member that is a method without arguments
    EXPECT_TRUE(doc.Get("IsModified").ToBool());
    EXPECT_EQ(doc("GetGraphicObjects").Get("Count").ToInt(), 0);
}

TEST_F(OleLayer, EnumerationsTravelAsIntegers)
{
    OleVariant cursor = doc("GetText")("CreateTextCursor");
    cursor.Set("BreakType", 4);
    EXPECT_EQ(cursor.Get("BreakType").ToInt(), 4);
    cursor.Set("ParaAdjust", 3);
    EXPECT_EQ(cursor.Get("ParaAdjust").ToInt(), 3);
}

TEST_F(OleLayer, StructuresByTypeNameAndMembersWrittenBack)
{
    OleVariant line = smgr("Bridge_GetStruct", "com.sun.star.table.BorderLine");
    line.Set("Color", 0xFF0000);
    line.Set("OuterLineWidth", 35);
    OleVariant frame = doc("CreateInstance", "com.sun.star.text.TextFrame");
    OleVariant cursor = doc("GetText")("CreateTextCursor");
    doc.Get("Text")("InsertTextContent", cursor, frame, false);
    frame.Set("LeftBorder", line);
    EXPECT_EQ(frame.Get("LeftBorder").Get("Color").ToInt(), 0xFF0000);
    EXPECT_EQ(frame.Get("LeftBorder").Get("OuterLineWidth").ToInt(), 35);

    // a member structure of a structure changes its parent, as a reference would
    OleVariant border = smgr("Bridge_GetStruct", "com.sun.star.table.TableBorder");
    border.Get("TopLine").Set("OuterLineWidth", 50);
    EXPECT_EQ(border.Get("TopLine").Get("OuterLineWidth").ToInt(), 50);
}

TEST_F(OleLayer, ErrorsCarryTheOfficesMessageAndLeaveTheBridgeUsable)
{
    EXPECT_THROW(doc("NoSuchMethodAnywhere"), EOleError);
    EXPECT_THROW(doc.Get("NoSuchProperty"), EOleError);
    EXPECT_THROW(doc("GetStyleFamilies")("GetByName", "NoSuchFamily"), EOleError);
    try {
        doc("GetStyleFamilies")("GetByName", "NoSuchFamily");
    } catch (const EOleError& e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
    EXPECT_THROW(OleVariant().Get("Anything"), EOleError);
    EXPECT_THROW(CreateOleObject("No.Such.Program"), EOleError);
    // still connected
    EXPECT_EQ(doc("GetText")("GetString").ToString(), "");
}

TEST_F(OleLayer, ArraysOfPropertyValuesAndTypedNullsReadUnassigned)
{
    const OleVariant printer = doc("GetPrinter");
    ASSERT_EQ(printer.kind(), OleVariant::Kind::Array);
    bool found = false;
    for (const OleVariant& p : printer.ToArray())
        found = found || p.Get("Name").ToString() == "PaperFormat";
    EXPECT_TRUE(found);
    OleVariant g = doc("CreateInstance", "com.sun.star.text.TextGraphicObject");
    OleVariant cursor = doc("GetText")("CreateTextCursor");
    cursor("GetText")("InsertTextContent", cursor, g, true);
    EXPECT_TRUE(g.Get("Graphic").IsEmpty());
}

}  // namespace

namespace {

// An object of ours as a document-event listener: it counts the events it receives.
class EventCounter : public kolba::ole::IOleObject {
public:
    OleVariant Get(const QString&) override { return {}; }
    void Set(const QString&, const OleVariant&) override {}
    OleVariant Call(const QString& name, const std::vector<OleVariant>& args) override
    {
        if (name == "notifyEvent" && !args.empty())
            names << args[0].Get("EventName").ToString();
        return {};
    }
    QStringList names;
};

// The object passed again to remove it is the listener the office holds: it hears
// nothing that happens after, while one still registered hears it.
TEST_F(OleLayer, RemovedListenerHearsNothingMore)
{
    auto removed = std::make_shared<EventCounter>();
    auto kept = std::make_shared<EventCounter>();
    doc("AddEventListener", OleVariant(std::shared_ptr<kolba::ole::IOleObject>(removed)));
    doc("AddEventListener", OleVariant(std::shared_ptr<kolba::ole::IOleObject>(kept)));
    doc("RemoveEventListener", OleVariant(std::shared_ptr<kolba::ole::IOleObject>(removed)));
    doc("SetModified", false);
    doc("SetModified", true);
    // the calls reach the GUI thread in the order the office made them
    for (int i = 0; i < 1000 && !kept->names.contains("OnModifyChanged"); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(kept->names.contains("OnModifyChanged")) << kept->names.join(",").toStdString();
    // An event the office sent while both were registered (its layout finishing after
    // the load) may still arrive; none of those that came after the removal does.
    EXPECT_FALSE(removed->names.contains("OnModifyChanged")) << removed->names.join(",").toStdString();
}

}  // namespace
