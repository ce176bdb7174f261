#pragma once
// Fake CSDb, Demozoo and Demozoo media sites for the demo screenshot tests: each a loopback HTTP
// server behind HTTPS with a certificate of a test authority. Answers are routes (a path and the
// query values it must carry); everything else is a 404. Pages and answers follow the shapes of the
// real services.

#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "../fixtures/fake_http_server.hpp"
#include "../fixtures/tls_front.hpp"
#include "covers/demo_source.hpp"

namespace corvane::covers::demo_test {

using test::FakeHttpServer;
using test::FakeReply;
using test::FakeRequest;
using Query = std::map<std::string, std::string>;

inline std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

inline Query query_of(const FakeRequest& r) {
  Query out;
  const std::string query = r.query();
  std::string_view q = query;
  while (!q.empty()) {
    const auto amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    const auto eq = pair.find('=');
    out[form_decode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
  }
  return out;
}

// Answers by route; a route added later for the same path and query replaces the earlier one.
class Routes {
 public:
  void add(const std::string& path, Query query, FakeReply reply) {
    std::lock_guard lock(mutex_);
    std::erase_if(routes_, [&](const Route& r) { return r.path == path && r.query == query; });
    routes_.push_back({path, std::move(query), std::move(reply)});
  }
  FakeReply operator()(const FakeRequest& r) const {
    const Query query = query_of(r);
    std::lock_guard lock(mutex_);
    for (const auto& route : routes_) {
      if (route.path != r.path()) continue;
      bool all = true;
      for (const auto& [key, value] : route.query) {
        const auto it = query.find(key);
        all = all && it != query.end() && it->second == value;
      }
      if (all) return route.reply;
    }
    return FakeReply::text(404, "not found");
  }

 private:
  struct Route {
    std::string path;
    Query query;
    FakeReply reply;
  };
  mutable std::mutex mutex_;
  std::vector<Route> routes_;
};

// One fake site: its routes, the plain server and the HTTPS front.
struct Site {
  explicit Site(const test::TestAuthority& authority) : tls(authority, http.port()) {}
  Routes routes;
  FakeHttpServer http{[this](const FakeRequest& r) { return routes(r); }};
  test::TlsFront tls;

  std::string base() const { return tls.base(); }
  // "path" or "path?query" of every request received, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : http.requests()) out.push_back(form_decode(r.target));
    return out;
  }
};

inline FakeReply html(std::string body) {
  return FakeReply::text(200, std::move(body), "text/html; charset=utf-8");
}
inline FakeReply xml(std::string body) {
  return FakeReply::text(200, std::move(body), "application/xml");
}
inline FakeReply json(std::string body) {
  return FakeReply::text(200, std::move(body), "application/json");
}
// The eight bytes every PNG file begins with: pictures are typed by them.
inline const std::string PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";
inline FakeReply png(std::string body) {
  return FakeReply::text(200, PNG_SIGNATURE + std::move(body), "image/png");
}

// The HVSC mirror that the fake search pages link to; never requested.
inline constexpr std::string_view HVSC = "https://www.hvsc.test/C64Music";

// One row of a CSDb search page, in the layout of the real one.
inline std::string csdb_row(const std::string& hvsc_path, const std::string& id,
                            const std::string& name, const std::string& author) {
  return "<tr><td><a href=\"" + std::string(HVSC) + hvsc_path +
         "\" title=\"Download\"><img src=\"/gfx/icon-download.gif\" alt=\"\"></a></td>\n"
         "<td><a href=\"/sid/?id=" +
         id + "\">" + name + "</a> by " + author + "</td></tr>\n";
}
inline std::string csdb_page(const std::string& rows) {
  return "<!DOCTYPE html><html><head><title>CSDb search</title></head><body>\n"
         "<h2>Search results</h2><table class=\"results\">\n" +
         rows + "</table></body></html>\n";
}

// One release of the web service record; empty members are left out.
struct Release {
  std::string name, type, year, shot;
};
inline std::string csdb_record(const std::string& name, const std::vector<Release>& releases) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CSDbData>\n <SID>\n  <ID>1</ID>\n  <Name>" +
      name + "</Name>\n  <UsedIn>\n";
  for (const auto& r : releases) {
    out += "   <Release><ID>9</ID>";
    if (!r.name.empty()) out += "<Name>" + r.name + "</Name>";
    if (!r.type.empty()) out += "<Type>" + r.type + "</Type>";
    if (!r.year.empty()) out += "<ReleaseYear>" + r.year + "</ReleaseYear>";
    if (!r.shot.empty()) out += "<ScreenShot>" + r.shot + "</ScreenShot>";
    out += "</Release>\n";
  }
  return out + "  </UsedIn>\n </SID>\n</CSDbData>\n";
}

// A Demozoo music page; `featured` is the HTML of the "Featured in" panel, left out when empty.
inline std::string music_page(const std::string& featured) {
  std::string out =
      "<!DOCTYPE html><html><body><div class=\"panel\"><h2 class=\"panel__title\">Credits</h2>"
      "<a href=\"/productions/1/\">Another production</a></div>\n";
  if (!featured.empty()) {
    out += "<div class=\"panel\"><h2 class=\"panel__title\">Featured in</h2>\n" + featured +
           "\n</div>\n";
  }
  return out +
         "<div class=\"panel\"><h2 class=\"panel__title\">Comments</h2>"
         "<a href=\"/productions/999/\">Mentioned</a></div></body></html>\n";
}

inline std::string production(const std::string& supertype, const std::string& type,
                              const std::string& screenshots) {
  return R"({"id":1,"supertype":")" + supertype + R"(","types":[{"name":")" + type +
         R"("}],"screenshots":[)" + screenshots + "]}";
}

// A temporary folder for one test, with the test authority's file in it.
inline std::filesystem::path temp_folder(const std::string& prefix) {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace corvane::covers::demo_test
