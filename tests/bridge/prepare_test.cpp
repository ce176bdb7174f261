// prepare: the track about to play is warmed without waiting for a streamed conversion, the next
// ones replace the background list, and a conversion that fails reaches the page as its error.

#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "retro/render_error.hpp"

namespace corvane::bridge::testing {
namespace {

class PrepareTest : public BridgeTest {
 protected:
  // Rebuilds the media server and the bridge with a conversion service that records its calls.
  void with_renderer() {
    server::MediaServer::Options options;
    options.web = dir_ / "web";
    options.address = "127.0.0.1";
    options.render.source = [](const library::Track&) -> server::Converted {
      throw retro::RenderError("unused");
    };
    options.render.warm = [this](const library::Track& t, bool wait) {
      warmed_.emplace_back(t.id, wait);
      if (t.id == failing_) throw retro::RenderError("conversion impossible");
    };
    options.render.prefetch = [this](const std::vector<library::Track>& tracks, bool compat) {
      prefetched_.clear();
      for (const auto& t : tracks) prefetched_.push_back(t.id);
      prefetch_compat_ = compat;
    };
    api_.reset();
    media_ = std::make_unique<server::MediaServer>(*library_, 0, std::move(options));
    api_ = std::make_unique<Api>(*config_, *library_, *media_, Collection::get().tools);
  }

  std::vector<std::pair<std::int64_t, bool>> warmed_;
  std::vector<std::int64_t> prefetched_;
  bool prefetch_compat_ = true;
  std::int64_t failing_ = -1;
};

TEST_F(PrepareTest, WithoutARendererNothingHappens) {
  EXPECT_EQ(call("prepare", json{json{sid_id(1)}}), json::object());
}

TEST_F(PrepareTest, WarmsTheFirstTrackAndQueuesTheOthers) {
  with_renderer();
  const auto a = sid_id(1), b = sid_id(2), c = id_of("Artist A/Album One/01 Song.mp3");
  EXPECT_EQ(call("prepare", json{json{a, 999999, b, c}}), json::object());
  EXPECT_EQ(warmed_, (std::vector<std::pair<std::int64_t, bool>>{{a, false}}));
  EXPECT_EQ(prefetched_, (std::vector<std::int64_t>{b, c}));  // unknown ids dropped
  EXPECT_FALSE(prefetch_compat_);
  EXPECT_EQ(call("prepare", json{json::array()}), json::object());
  EXPECT_EQ(warmed_.size(), 1u);
}

TEST_F(PrepareTest, AFailedConversionIsTheErrorRecordAndTheQueueStillMovesOn) {
  with_renderer();
  failing_ = sid_id(1);
  EXPECT_EQ(call("prepare", json{json{sid_id(1), sid_id(2)}}),
            json({{"error", "conversion impossible"}}));
  EXPECT_EQ(prefetched_, (std::vector<std::int64_t>{sid_id(2)}));
}

}  // namespace
}  // namespace corvane::bridge::testing
