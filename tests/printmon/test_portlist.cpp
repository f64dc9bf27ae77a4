// The port list: enumeration packing, errors, finding, adding, deleting, registry.
#include "PrintmonTestSupport.h"
#include "platform/Registry.h"
#include "printmon/PortList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace kolba::printmon;
using kolba::test::FakeSpoolerHost;
using kolba::test::kMonitorKey;
using kolba::test::PrintmonEnv;

namespace {

// Installs the fake host for each test so that message boxes and last-error codes are recorded,
// and removes it in TearDown before the host is destroyed.
class PortListTest : public testing::Test {
protected:
    void SetUp() override { host.install(); }
    void TearDown() override { SetSpoolerHost(nullptr); }

    FakeSpoolerHost host;
};

TEST_F(PortListTest, EmptyListEnumeratesNothingAtEitherLevel)
{
    // Null monitor name and description. The sizes test shows they count as empty strings.
    CPortList list(nullptr, nullptr);
    for (uint32_t level : {1u, 2u}) {
        uint32_t needed = 99, count = 99;
        // An empty list succeeds even with a null buffer of size 0, and it sets needed and count
        // to zero instead of leaving the 99s.
        EXPECT_TRUE(list.EnumPortsW(nullptr, level, nullptr, 0, &needed, &count));
        EXPECT_EQ(needed, 0u);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(PortListTest, SizesPerLevel)
{
    CPortList list(nullptr, nullptr);
    list.AddPortW("tif", "/p/", "Kolba", 0, "", "");
    const tagPort& port = *list.FindPort("Kolba");
    // Level 1 is the struct plus "Kolba" with its terminator: 5 + 1 = 6 bytes.
    EXPECT_EQ(list.GetPortSize(port, 1), sizeof(PORT_INFO_1) + 6);
    // Level 2 adds the lengths of the port name, monitor name and description, plus one terminator
    // for each. Here that is 5 + 0 + 0 + 3.
    EXPECT_EQ(list.GetPortSize(port, 2), sizeof(PORT_INFO_2) + 5 + 0 + 0 + 3);
    EXPECT_EQ(list.GetPortSize(port, 3), 0u);
    CPortList named("Kolba Monitor", "Virtual printer");
    // With names, 13 characters for "Kolba Monitor" and 15 for "Virtual printer" are added. Level
    // 3 has no size.
    EXPECT_EQ(named.GetPortSize(port, 2), sizeof(PORT_INFO_2) + 5 + 13 + 15 + 3);
}

TEST_F(PortListTest, ShortBufferReportsBytesNeededAndLeavesCount)
{
    CPortList list(nullptr, nullptr);
    list.AddPortW("tif", "/p/", "Kolba", 0, "", "");
    for (uint32_t level : {1u, 2u}) {
        const uint32_t size = list.GetPortSize(*list.FindPort("Kolba"), level);
        std::vector<uint64_t> storage(64, 0);
        auto* buf = reinterpret_cast<uint8_t*>(storage.data());
        uint32_t needed = 0, count = 77;
        host.lastErrors.clear();
        // One byte short of the need. The call fails, reports the full size, sets
        // ERROR_INSUFFICIENT_BUFFER, and leaves count and the buffer untouched.
        EXPECT_FALSE(list.EnumPortsW(nullptr, level, buf, size - 1, &needed, &count));
        EXPECT_EQ(needed, size);
        EXPECT_EQ(count, 77u);
        EXPECT_EQ(host.lastErrors, std::vector<uint32_t>{ERROR_INSUFFICIENT_BUFFER});
        EXPECT_EQ(storage[0], 0u) << "nothing written";
    }
}

TEST_F(PortListTest, Level1PacksNewestFirstWithStringsFromTheEnd)
{
    CPortList list(nullptr, nullptr);
    list.AddPortW("tif", "/old/", "Kolba", 0, "", "");
    list.AddPortW("tif", "/new/", "Newer", 0, "", "");
    // Each name takes 6 bytes, "Kolba" or "Newer" plus a terminator, after two structs.
    const uint32_t size = 2 * sizeof(PORT_INFO_1) + 6 + 6;
    std::vector<uint64_t> storage(size / 8 + 1, 0);
    auto* buf = reinterpret_cast<uint8_t*>(storage.data());
    uint32_t needed = 0, count = 0;
    ASSERT_TRUE(list.EnumPortsW(nullptr, 1, buf, size, &needed, &count));
    EXPECT_EQ(needed, size);
    EXPECT_EQ(count, 2u);
    PORT_INFO_1 info[2];
    std::memcpy(info, buf, sizeof info);
    EXPECT_STREQ(info[0].pName, "Newer");
    EXPECT_STREQ(info[1].pName, "Kolba");
    // Entries go forward from the start, newest first, and strings are packed backward from the
    // end. "Newer" lands at size - 6 and "Kolba" 6 bytes before it, at size - 12.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(info[0].pName), buf + size - 6) << "newest strings nearest the end";
    EXPECT_EQ(reinterpret_cast<uint8_t*>(info[1].pName), buf + size - 12);
}

TEST_F(PortListTest, Level2PacksMonitorDescriptionAndPortDownwards)
{
    CPortList list("Mon", "Desc");
    list.AddPortW("tif", "/p/", "Kolba", 0, "", "");
    const uint32_t size = sizeof(PORT_INFO_2) + 4 + 5 + 6;
    // Two spare words filled with 0xAA lie past size, so a write beyond the buffer would show in
    // buf[size].
    std::vector<uint64_t> storage(size / 8 + 2, 0xAAAAAAAAAAAAAAAAull);
    auto* buf = reinterpret_cast<uint8_t*>(storage.data());
    uint32_t needed = 0, count = 0;
    ASSERT_TRUE(list.EnumPortsW(nullptr, 2, buf, size, &needed, &count));
    EXPECT_EQ(count, 1u);
    PORT_INFO_2 info;
    std::memcpy(&info, buf, sizeof info);
    EXPECT_STREQ(info.pMonitorName, "Mon");
    EXPECT_STREQ(info.pDescription, "Desc");
    EXPECT_STREQ(info.pPortName, "Kolba");
    // Strings are placed downward from the end: "Mon" and its terminator take 4 bytes, then "Desc"
    // takes 5, ending at size - 9. The 6 bytes of "Kolba" end right after the struct.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(info.pMonitorName), buf + size - 4);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(info.pDescription), buf + size - 9);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(info.pPortName), buf + sizeof(PORT_INFO_2));
    EXPECT_EQ(info.fPortType, 0u);
    EXPECT_EQ(info.Reserved, 0u);
    EXPECT_EQ(buf[size], 0xAA) << "nothing written past the buffer";
}

TEST_F(PortListTest, InvalidLevel)
{
    CPortList empty(nullptr, nullptr);
    uint32_t needed = 5, count = 5;
    // Level 3 on an empty list still succeeds without a message, since there is nothing to pack.
    EXPECT_TRUE(empty.EnumPortsW(nullptr, 3, nullptr, 0, &needed, &count));
    EXPECT_TRUE(host.boxes.empty());

    CPortList list(nullptr, nullptr);
    list.AddPortW("tif", "/p/", "Kolba", 0, "", "");
    uint64_t storage[8] = {};
    // With a port present, level 3 fails, zeroes needed and count, sets ERROR_INVALID_LEVEL and
    // shows one error box.
    EXPECT_FALSE(list.EnumPortsW(nullptr, 3, reinterpret_cast<uint8_t*>(storage), sizeof storage, &needed, &count));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(host.lastErrors, std::vector<uint32_t>{ERROR_INVALID_LEVEL});
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "invalid level");
    EXPECT_EQ(host.boxes[0].caption, "Error");
}

TEST_F(PortListTest, FindAddDelete)
{
    CPortList list(nullptr, nullptr);
    // Null strings are stored as empty strings, and a new port has no spool descriptor (-1).
    EXPECT_TRUE(list.AddPortW(nullptr, nullptr, "Kolba", 0, nullptr, nullptr));
    list.AddPortW("png", "/x/", "Other", 0, "G4", "/bin/true");
    EXPECT_EQ(list.Count(), 2);
    // FindPort ignores case, as DeletePortW below does.
    tagPort* k = list.FindPort("kOLBA");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->portName, "Kolba");
    EXPECT_EQ(k->format, "");
    EXPECT_EQ(k->spoolFd, -1);
    EXPECT_TRUE(list.Contains(k));
    EXPECT_EQ(list.FindPort(""), nullptr) << "the sentinel is never found";
    EXPECT_EQ(list.FindPort(nullptr), nullptr);
    EXPECT_FALSE(list.DeletePortW("missing"));
    EXPECT_FALSE(list.DeletePortW(""));
    EXPECT_TRUE(list.DeletePortW("KOLBA"));
    // Contains is checked with the pointer kept from before the delete. It is compared, not read.
    EXPECT_FALSE(list.Contains(k));
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.FindPort("other")->format_ext, "G4");
    // A path of 400 characters is cut to kMaxText when the port is added.
    list.AddPortW("tif", std::string(400, 'q').c_str(), "Long", 0, "", "");
    EXPECT_EQ(list.FindPort("Long")->path.size(), kMaxText);
}

// monitorValues go into the monitor key. loads says whether exactly one port named Kolba should
// come out of it.
struct LoadCase {
    const char* name;
    std::string monitorValues;
    bool loads;
    std::string ext_app;
};

void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class PortListLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(PortListLoad, FromMonitorKey)
{
    PrintmonEnv env;
    env.writeRegistry("", GetParam().monitorValues);
    CPortList list(nullptr, nullptr);
    list.Load(kMonitorKey);
    ASSERT_EQ(list.Count(), GetParam().loads ? 1 : 0);
    if (GetParam().loads) {
        const tagPort* p = list.FindPort("Kolba");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->path, "/spool/");
        EXPECT_EQ(p->format, "tif");
        EXPECT_EQ(p->ext_app, GetParam().ext_app);
    }
}

// The rows show that "NONE" and "Ext_App" as ext_app both give an empty ext_app, and that path and
// format must both be present for a port to load.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortListLoad,
    testing::Values(LoadCase{"Full", "path=/spool/\nformat=tif\nformat_ext=G4\next_app=/opt/k\n", true, "/opt/k"},
                    LoadCase{"ExtAppNone", "path=/spool/\nformat=tif\next_app=NONE\n", true, ""},
                    LoadCase{"ExtAppPlaceholder", "path=/spool/\nformat=tif\next_app=Ext_App\n", true, ""},
                    LoadCase{"PathWithoutFormat", "path=/spool/\n", false, ""},
                    LoadCase{"FormatWithoutPath", "format=tif\n", false, ""}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(PortListRegistry, MissingKeyLoadsAndSavesNothing)
{
    PrintmonEnv env;
    // Only the product's own section exists, with no monitor key.
    env.env.writeRegistry("[SOFTWARE\\Kolba]\next_app=/x\n");
    CPortList list(nullptr, nullptr);
    list.Load(kMonitorKey);
    EXPECT_EQ(list.Count(), 0);
    list.AddPortW("tif", "/p/", "Kolba", 0, "", "");
    // Saving with the monitor key absent must not create it.
    list.Save(kMonitorKey);
    kolba::platform::RegistryReader key;
    EXPECT_FALSE(key.OpenKey(kMonitorKey));
}

TEST(PortListRegistry, SaveWritesEachPortsOwnValuesOldestLast)
{
    PrintmonEnv env;
    // Numbered values 1, 2 and 4 are present, with 3 missing, along with the monitor's own values.
    env.writeRegistry("", "1=a\n2=b\n4=kept\npath=/spool/\nformat=tif\n");
    CPortList list(nullptr, nullptr);
    // Kolba is added first and Lumograph Port after it. The key must end up holding Kolba's path,
    // name and format, not the newer port's.
    list.AddPortW("png", "/oldest/", "Kolba", 0, "", "");
    list.AddPortW("bmp", "/newest/", "Lumograph Port", 0, "", "");
    list.Save(kMonitorKey);

    kolba::platform::RegistryReader key;
    ASSERT_TRUE(key.OpenKey(kMonitorKey));
    std::string v;
    EXPECT_FALSE(key.ReadString("1", v));
    EXPECT_FALSE(key.ReadString("2", v));
    EXPECT_TRUE(key.ReadString("4", v)) << "numbered values are deleted only up to the first gap";
    ASSERT_TRUE(key.ReadString("path", v));
    EXPECT_EQ(v, "/oldest/");
    ASSERT_TRUE(key.ReadString("name", v));
    EXPECT_EQ(v, "Kolba");
    ASSERT_TRUE(key.ReadString("format", v));
    EXPECT_EQ(v, "png");
}

}  // namespace
