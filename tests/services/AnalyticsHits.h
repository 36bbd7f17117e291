// The analytics hits a loopback collection host received, parsed.
#pragma once

#include "TestHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace AnalyticsTest {

using Query = std::vector<std::pair<std::string, std::string>>;

inline Query ParseQuery(const std::string& text) {
  Query query;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    size_t equals = item.find('=');
    query.emplace_back(item.substr(0, equals), equals == std::string::npos ? "" : item.substr(equals + 1));
    start = end + 1;
  }
  return query;
}

struct Hit {
  TestServers::HttpRequest request;
  std::string query;  // after "/g/collect?"
  Query items;
  bool Has(const std::string& key) const {
    for (const auto& item : items)
      if (item.first == key) return true;
    return false;
  }
  std::string operator[](const std::string& key) const {
    for (const auto& item : items)
      if (item.first == key) return item.second;
    return "<missing>";
  }
};

// The hits received so far (waiting for count of them), in the order they
// were sent: hits travel on separate connections and may arrive out of
// order, so they are put in order by "_s".
inline std::vector<Hit> CollectHits(TestServers::TestHttpServer& server, size_t count) {
  EXPECT_TRUE(server.WaitForRequests(count));
  std::vector<Hit> hits;
  for (const auto& request : server.Requests()) {
    Hit hit;
    hit.request = request;
    const std::string prefix = "/g/collect?";
    EXPECT_EQ(request.target.compare(0, prefix.size(), prefix), 0) << request.target;
    hit.query = request.target.substr(prefix.size());
    hit.items = ParseQuery(hit.query);
    hits.push_back(hit);
  }
  std::sort(hits.begin(), hits.end(),
            [](const Hit& a, const Hit& b) { return std::stoi(a["_s"]) < std::stoi(b["_s"]); });
  return hits;
}

}  // namespace AnalyticsTest
