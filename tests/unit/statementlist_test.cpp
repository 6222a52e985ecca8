// The statement list: texts in one buffer, read back by position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kvStatementList.h"
#include "json/JsonValue.h"

namespace {

using Lines = std::vector<std::string>;

// Items copies each entry read through operator[] into a string, so whole contents can be
// compared.
Lines Items(const TKVStatementList& list) {
    Lines items;
    for (size_t i = 0; i < list.size(); ++i)
        items.emplace_back(list[i]);
    return items;
}

TEST(StatementList, KeepsItemsInOrderEmptyOnesIncluded) {
    TKVStatementList list;
    list.reserve(4, 64);
    EXPECT_TRUE(list.empty());
    list.Add("a;");
    list.Add("");
    list.Add({"this.", "x", "=", "1", ";"});
    list.Add({});
    EXPECT_EQ(Items(list), (Lines{"a;", "", "this.x=1;", ""}));
    // 2 + 0 + 9 ("this.x=1;") + 0 gives 11. Empty items add nothing, and the parts of a joined
    // item are counted together.
    EXPECT_EQ(list.bytes(), 11u);
}

TEST(StatementList, TruncatePrefixAndAppendKeepTheOtherItems) {
    TKVStatementList list{"a;", "b;", "", "d;"};
    // PrefixFrom prefixes every item from the given index on, empty ones included. An index at the
    // end changes nothing, and Truncate past the size keeps everything.
    list.PrefixFrom(1, " ");
    EXPECT_EQ(Items(list), (Lines{"a;", " b;", " ", " d;"}));
    list.PrefixFrom(4, " ");  // nothing from there on
    list.Truncate(2);
    EXPECT_EQ(Items(list), (Lines{"a;", " b;"}));
    list.Truncate(5);
    EXPECT_EQ(list.size(), 2u);

    const TKVStatementList other{"x;", "", "yz;"};
    list.Append(other);
    list.Add("last;");
    EXPECT_EQ(Items(list), (Lines{"a;", " b;", "x;", "", "yz;", "last;"}));
    list.clear();
    list.Append(other);
    EXPECT_EQ(Items(list), (Lines{"x;", "", "yz;"}));
}

TEST(StatementList, ToJsonWritesAsTheJsonWriter) {
    // ToJson must escape quotes, backslashes, tabs, newlines and non-ASCII text just as the JSON
    // writer does.
    const TKVStatementList list{R"(this.a="q \" \\";)", "tab\tnl\n", "中", ""};
    kvjson::Value expected = kvjson::Value::Array();
    for (size_t i = 0; i < list.size(); ++i)
        expected.push(std::string(list[i]));
    EXPECT_EQ(list.ToJson(), expected.dump());
    EXPECT_EQ(TKVStatementList().ToJson(), "[]");
}

}  // namespace
