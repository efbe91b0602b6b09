#pragma once

#include <string_view>

namespace Keptoractl::Page {

// A file of the page, built into the program: the page needs nothing from
// the network or the disk.
struct Asset {
  std::string_view path;         // "/app.js"
  std::string_view contentType;  // "text/javascript; charset=utf-8"
  std::string_view content;
};

// The asset served at `path` ("/" is the page itself), or null.
const Asset* FindAsset(std::string_view path);

}  // namespace Keptoractl::Page
