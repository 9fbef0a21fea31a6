// libcurl failing to make its connection pool (it can, when memory runs out): this executable
// replaces curl_multi_init with one that fails.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "api/api.hpp"
#include "platform/runtime.hpp"

extern "C" CURLM* curl_multi_init() { return nullptr; }

namespace {

TEST(HttpClient, ACurlThatCannotMakeAPoolIsAnErrorNotACrash) {
  sf::platform::Runtime runtime(1);
  try {
    sf::api::make_http_client(runtime.executor());
    ADD_FAILURE() << "the client was made without a connection pool";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "libcurl could not create a connection pool");
  }
}

}  // namespace
