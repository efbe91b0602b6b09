#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/PathRules.h"

namespace KeptoraNative {

// The file-type vocabulary: extension -> category, category groups for the
// queue statistics and category weights for the upload priority.

// The text from the last "." to the end when that dot lies in the last
// component, else the whole input (which then matches no extension).
std::wstring ExtensionOf(std::wstring_view path, const PathRules& rules = PathRules::Native());

// The category of the path's extension, compared in lower case; nullopt
// for an extension not in the table.
std::optional<int> CategoryOf(std::wstring_view path, const PathRules& rules = PathRules::Native());

// The category's display name ("" for categories without one).
std::wstring CategoryDisplayName(std::wstring_view path, const PathRules& rules = PathRules::Native());

// 0 documents (categories 1, 2, 9), 1 media (3, 5, 6, 7), 2 everything else.
int CategoryGroupOf(std::wstring_view path, const PathRules& rules = PathRules::Native());

// The same for a file node's name as stored (UTF-8 bytes).
int CategoryGroupOfName(std::string_view name);

// The priority weight of a category; 0 for no category.
float CategoryWeight(std::optional<int> category);

}  // namespace KeptoraNative
