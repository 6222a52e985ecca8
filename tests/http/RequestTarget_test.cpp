/*
 * Runs kvhttp::ParseRequestTarget over a table of request targets and checks each result against
 * the table. Each case gives the target text, the Options flag passed to the parser, and either
 * the expected path and query or no result. The loop first checks that the parser and the table
 * agree on whether there is a result, and compares path and query only when both have one.
 */
#include "http/RequestTarget.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Expected is empty when the parser must reject Target; otherwise first is the path and second is
// the query.
struct TTargetCase {
    std::string Target;
    bool Options;
    std::optional<std::pair<std::string, std::string>> Expected;  // path and query
};

}  // namespace

TEST(RequestTarget, OriginAndAbsoluteFormsGiveTheirPathAndQuery) {
    using P = std::pair<std::string, std::string>;
    // The query is cut at the first "?" only, so "c=d?e" keeps its later "?". An absolute form
    // with no path gives "/". "//config.json" stays a path of two slashes. The scheme matches
    // without regard to case, but only http and https pass. Userinfo is dropped. "*" is accepted
    // only with Options set.
    const TTargetCase cases[] = {
        {"/", false, P{"/", ""}},
        {"/a/b?c=d?e", false, P{"/a/b", "c=d?e"}},
        {"//config.json", false, P{"//config.json", ""}},
        {"/?", false, P{"/", ""}},
        {"http://host/a?b", false, P{"/a", "b"}},
        {"HtTpS://host:1/a", false, P{"/a", ""}},
        {"http://host", false, P{"/", ""}},
        {"http://host?q=/x", false, P{"/", "q=/x"}},
        {"http:///a", false, P{"/a", ""}},
        {"http://u@host//b", false, P{"//b", ""}},
        {"*", true, P{"*", ""}},
        // no document is named by any other form
        {"*", false, std::nullopt},
        {"", false, std::nullopt},
        {"config.json", false, std::nullopt},
        {"./config.json", false, std::nullopt},
        {"%2Fconfig.json", false, std::nullopt},
        {"?x", false, std::nullopt},
        {"\\config.json", false, std::nullopt},
        {"host:80", true, std::nullopt},
        {"http:/a", false, std::nullopt},
        {"http:", false, std::nullopt},
        {"ftp://host/a", false, std::nullopt},
        {"xhttp://host/a", false, std::nullopt},
        {"*/a", true, std::nullopt},
    };
    for (const TTargetCase& c : cases) {
        const std::optional<kvhttp::TRequestTarget> got =
            kvhttp::ParseRequestTarget(c.Target, c.Options);
        // ASSERT ends the test when presence differs, so the reads of c.Expected below run only
        // when it holds a value.
        ASSERT_EQ(got.has_value(), c.Expected.has_value()) << c.Target;
        if (got) {
            EXPECT_EQ(got->Path, c.Expected->first) << c.Target;
            EXPECT_EQ(got->Query, c.Expected->second) << c.Target;
        }
    }
}
