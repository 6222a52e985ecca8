/*
 * Reduces a request target to path and query views into the target text, or to nothing for a form
 * the server refuses.
 */
#include "http/RequestTarget.h"

#include "http/ByteText.h"

namespace kvhttp {

namespace {

// The length of "http://" or "https://" at the start of `target`, else 0.
size_t HttpSchemeLength(std::string_view target) {
    for (const std::string_view scheme :
         {std::string_view("http://"), std::string_view("https://")})
        if (target.size() >= scheme.size() &&
            EqualsIgnoringAsciiCase(target.substr(0, scheme.size()), scheme))
            return scheme.size();
    return 0;
}

// Splits at the first "?" only, so "/a?b?c" gives path "/a" and query "b?c".
TRequestTarget SplitQuery(std::string_view pathAndQuery) {
    const size_t query = pathAndQuery.find('?');
    if (query == std::string_view::npos)
        return {pathAndQuery, {}};
    return {pathAndQuery.substr(0, query), pathAndQuery.substr(query + 1)};
}

}  // namespace

std::optional<TRequestTarget> ParseRequestTarget(std::string_view target, bool asteriskAllowed) {
    if (target.starts_with('/'))
        return SplitQuery(target);
    if (target == "*")
        return asteriskAllowed ? std::optional<TRequestTarget>({target, {}}) : std::nullopt;
    // A target with neither "/" first nor an http or https scheme, such as "host:80", ends here
    // and is refused.
    const size_t scheme = HttpSchemeLength(target);
    if (scheme == 0)
        return std::nullopt;
    const size_t path = target.find_first_of("/?", scheme);
    if (path == std::string_view::npos)
        return TRequestTarget{"/", {}};
    if (target[path] == '?')
        return TRequestTarget{"/", target.substr(path + 1)};
    return SplitQuery(target.substr(path));
}

}  // namespace kvhttp
