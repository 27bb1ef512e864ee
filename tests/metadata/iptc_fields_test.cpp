/*
 * Tests IptcFieldTable, which holds one row per IPTC dataset plus country, priority and editor
 * settings, against an IPTC.INI read and written through IniStore. Load fills the table from the
 * file, using built-in defaults and writing them into the store where keys are missing; Save
 * writes the rows back, and a table never loaded answers from its defaults. Writes reach disk only
 * through FlushIniFile, and a fresh IniStore then reads what is really on disk.
 */
#include "metadata/iptc_fields.h"

#include <gtest/gtest.h>

#include "core/ini_store.h"
#include "fixtures.h"

namespace {

using namespace kavio::metadata;
using kavio::core::IniStore;
using kavio::testing::TempFolder;

TEST(IptcFieldTable, MissingFileGivesDefaultsAndIsSeeded) {
    TempFolder dir;
    std::string path = dir.Path("IPTC.INI");
    IniStore ini;
    IptcFieldTable table;
    table.Load(ini, path);
    // Load only seeds the store; the flush writes the defaults to disk for the fresh store below.
    ASSERT_TRUE(ini.FlushIniFile());

    EXPECT_EQ(table.Row(120).label, "Description");
    EXPECT_EQ(table.Row(120).ini_label, "Caption");
    EXPECT_EQ(table.Row(219).name, "Custom Field 20");
    EXPECT_EQ(table.Row(120).flags, 0x03);
    // Flags pack seven 0/1 positions, the first in bit 0: "1,1,1,0,1,1,0" is 1 + 2 + 4 + 16 + 32 =
    // 0x37.
    EXPECT_EQ(table.Row(25).flags, 0x37);
    EXPECT_EQ(table.Row(22).max_length, 1024);
    EXPECT_FALSE(table.IsField(150));
    EXPECT_FALSE(table.SmallEditor());
    // The 238 countries are stored as COUNTRY_0 to COUNTRY_237, each "code,name".
    ASSERT_EQ(table.Countries().size(), 238u);
    EXPECT_EQ(table.Countries().front().code, "AFG");
    EXPECT_EQ(table.Countries().back().name, "Zimbabwe");

    IniStore fresh;
    EXPECT_EQ(fresh.IniGetString("COUNTRIES", "COUNTRY_237", "", path), "ZWE,Zimbabwe");
    EXPECT_EQ(fresh.IniGetString("IPTC_FLAGS", "IPTC_FIELD_25", "", path), "1,1,1,0,1,1,0");
    EXPECT_EQ(fresh.IniGetString("PRIORITIES", "PRIORITY_8", "", path), "Low");
    EXPECT_EQ(fresh.IniGetString("EDITOR_TYPE", "TYPE_SELECTED", "", path), "0");
    // Field 150 has no row, so no label key is written for it.
    EXPECT_EQ(fresh.IniGetString("IPTC_LABLES", "IPTC_FIELD_150", "none", path), "none");
}

TEST(IptcFieldTable, ReadsConfiguredValuesAndSavesIniLabels) {
    TempFolder dir;
    std::string path = dir.Write(
        "IPTC.INI",
        "[IPTC_FLAGS]\r\nIPTC_FIELD_5=1,0,0,0,0,0,1\r\n[IPTC_LABLES]\r\nIPTC_FIELD_120=My Caption\r\n"
        "IPTC_FIELD_90=Town\r\n[COUNTRIES]\r\nCOUNTRY_0=DEU , Germany\r\nCOUNTRY_2=MAR,Morocco, Kingdom of\r\n"
        "[PRIORITIES]\r\nPRIORITY_1=Urgent\r\n[EDITOR_TYPE]\r\nTYPE_SELECTED=1\r\n");
    // Country values are trimmed around the first comma, and the rest, commas included, is the
    // name; COUNTRY_1 is absent.
    IniStore ini;
    IptcFieldTable table;
    // The lookup returns text for a string name, or its default; field 120 takes its label from
    // it, while 90 keeps the INI's "Town".
    table.Load(ini, path, [](std::string_view name, std::string_view def) {
        return name == "IDS_TEXTCOMMENT" ? std::string("Beschreibung") : std::string(def);
    });
    EXPECT_EQ(table.Row(5).flags, 0x41);
    EXPECT_EQ(table.Row(120).label, "Beschreibung");
    EXPECT_EQ(table.Row(90).label, "Town");
    EXPECT_TRUE(table.SmallEditor());
    // Once a country key exists, missing ones are skipped.
    ASSERT_EQ(table.Countries().size(), 2u);
    EXPECT_EQ(table.Countries()[0].code, "DEU");
    EXPECT_EQ(table.Countries()[0].name, "Germany");
    EXPECT_EQ(table.Countries()[1].name, "Morocco, Kingdom of");

    table.Row(90).flags = 0x01;
    // Save writes 120's INI label back rather than "Beschreibung", and the new flags 0x01 as
    // "1,0,0,0,0,0,0".
    table.Save(ini, path);
    ASSERT_TRUE(ini.FlushIniFile());
    IniStore fresh;
    EXPECT_EQ(fresh.IniGetString("IPTC_LABLES", "IPTC_FIELD_120", "", path), "My Caption");
    EXPECT_EQ(fresh.IniGetString("IPTC_FLAGS", "IPTC_FIELD_90", "", path), "1,0,0,0,0,0,0");
}

TEST(IptcFieldTable, PriorityAndObjectCycleMapping) {
    // Never loaded, so every answer here comes from the built-in tables.
    IptcFieldTable table;
    EXPECT_EQ(table.PriorityCode("High"), "1");
    EXPECT_EQ(table.PriorityLabel("8"), "Low");
    // A code or label without an entry passes through unchanged.
    EXPECT_EQ(table.PriorityLabel("9"), "9");
    EXPECT_EQ(table.PriorityCode("whatever"), "whatever");
    // Labels "2" ... "7" equal their codes.
    EXPECT_EQ(table.PriorityCode("3"), "3");
    EXPECT_EQ(table.ObjectCycleCode("Evening"), "e");
    EXPECT_EQ(table.ObjectCycleLabel("p"), "Afternoon");
    EXPECT_EQ(IptcFieldTable::ColourOfPriority(7).blue, 255);
    EXPECT_EQ(ParseFieldFlags("0,1,0,0,0,0,0"), 0x02);
    EXPECT_EQ(FormatFieldFlags(0x41), "1,0,0,0,0,0,1");
}

}  // namespace
