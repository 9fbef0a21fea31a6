/*
 * Checks that find_asset matches exact paths in an asset table, with "/" served as /index.html,
 * and that content_type and is_html judge a path by its extension, falling back to
 * application/octet-stream.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace sf::shell {
namespace {

TEST(Assets, LookupAndContentTypes) {
  const Asset table[] = {{"/a.js", "js"}, {"/index.html", "<html>"}};
  EXPECT_EQ(find_asset(table, "/")->bytes, "<html>");
  EXPECT_EQ(find_asset(table, "/a.js")->bytes, "js");
  EXPECT_EQ(find_asset(table, "/b.js"), nullptr);
  // Lookup needs the leading slash; a relative path finds nothing.
  EXPECT_EQ(find_asset(table, "a.js"), nullptr);

  const std::vector<std::pair<std::string, std::string>> types = {
      {"/index.html", "text/html"},
      {"/assets/index-1a2b3c4d.js", "text/javascript"},
      {"/assets/index.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/brand/fonts/x.woff2", "font/woff2"},
      {"/brand.d/README", "application/octet-stream"},
  };
  for (const auto& [path, type] : types) EXPECT_EQ(content_type(path), type) << path;
  EXPECT_TRUE(is_html("/index.html"));
  EXPECT_FALSE(is_html("/assets/x.js"));
}

}  // namespace
}  // namespace sf::shell
