#pragma once
// The outside sites of the video window, in one place: the video site, the alternative watch site
// its videos are sent to, and the embedded player site that the watch site leads to. Only their
// domains are kept; every address is HTTPS.

#include <string>

namespace corvane::video {

struct Sites {
  std::string video = "youtube.com";            // the video site (and its www and m subdomains)
  std::string watch = "yout-ube.com";           // the alternative watch site
  std::string player = "youtube-nocookie.com";  // the embedded player site

  // The video site's home page: where the window opens.
  std::string home() const { return "https://www." + video + "/"; }
};

}  // namespace corvane::video
