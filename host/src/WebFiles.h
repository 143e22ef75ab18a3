// The page's files, built into the command from host/web/.
#pragma once

#include <span>
#include <string_view>

namespace tamsel::host {

struct WebFile {
  std::string_view path;  // as served: "/index.html"
  std::string_view content;
};

std::span<const WebFile> webFiles();

}  // namespace tamsel::host
