// The pieces shared by the device families: the end-of-track detector, local addresses, device
// time texts, renderer descriptions and DIDL-Lite, LinkPlay command encoding.

#include "outputs/output.hpp"
#include "outputs/dlna/dlna.hpp"
#include "outputs/linkplay/linkplay.hpp"
#include "outputs/upnp.hpp"

#include <gtest/gtest.h>

namespace corvane::outputs {
namespace {

using namespace std::chrono_literals;

// The watch gets a clock it reads through a lambda, so adding to `now` moves its time and the test
// never sleeps. The arguments of update() are what the device reports, playing then stopped, and
// true comes back only for a real end of track.
TEST(EndWatch, EndsOnlyAfterPlayingPastTheGraceAndNotOnOrder) {
  EndWatch::Clock::time_point now{};
  EndWatch watch(EndWatch::GRACE, [&now] { return now; });
  watch.reset();
  // Stopped 2 s after a new stream without having played: the device is still switching.
  now += 2s;
  EXPECT_FALSE(watch.update(false, true));
  // Played, then stopped 10 s later: the end.
  EXPECT_FALSE(watch.update(true, false));
  // The clock now stands 10 s after the reset, and playing was seen at 2 s, so both conditions for
  // an end hold.
  now += 8s;
  EXPECT_TRUE(watch.update(false, true));
  // Seen playing right away but stopped within the grace: no end.
  watch.reset();
  EXPECT_FALSE(watch.update(true, false));
  now += 2s;
  EXPECT_FALSE(watch.update(false, true));
  // After a stop order, never an end until the next reset.
  watch.stop_ordered();
  // Well past the grace and after playing was seen, so only the stop order can explain the false
  // that follows.
  now += 10s;
  EXPECT_FALSE(watch.update(false, true));
  watch.reset();
  EXPECT_FALSE(watch.update(true, false));
  // 4 s after a reset counts as an end where 2 s did not, so this test holds only while the grace
  // lies between the two.
  now += 4s;
  EXPECT_TRUE(watch.update(false, true));

  // A state read begun before a new stream started speaks of the stream before: its "playing"
  // does not count for the new one, so the new one's first "stopped" is no end.
  const auto before = watch.generation();
  {
    // A generation read while this guard lives does not count for the new stream either, so
    // neither "playing" report below arms the watch and the "stopped" 10 s later stays false.
    const EndWatch::Starting starting(watch);
    EXPECT_FALSE(watch.update(true, false, watch.generation()));  // read while it starts
  }
  EXPECT_FALSE(watch.update(true, false, before));
  now += 10s;
  EXPECT_FALSE(watch.update(false, true, watch.generation()));
}

TEST(IsLocal, PrivateLinkLocalAndLoopbackOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.20", true},
      {"10.0.0.5:8080", true},
      {"172.16.4.4", true},
      {"169.254.3.3", true},
      {"127.0.0.1", true},
      {"fe80::1", true},
      {"fd00::7", true},
      {"8.8.8.8", false},
      {"100.64.0.1", false},
      {"wiim.local", false},
      {"", false},
      {"192.168.1.20:80:1", false},
      {"2001:4860::8888", false},
  };
  for (const auto& [host, local] : cases) EXPECT_EQ(is_local(host), local) << host;
}

TEST(TimeTexts, ReadFromAndSentToDevices) {
  // Fields weigh 3600, 60 and 1: 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5. Text that is not a time,
  // or has an empty field as in "1::2", gives 0 and no exception.
  const std::pair<const char*, double> read[] = {
      {"1:02:03.5", 3723.5}, {"45", 45}, {"0:03:35", 215}, {"abc", 0}, {"", 0}, {"1::2", 0},
      {"NOT_IMPLEMENTED", 0}};
  for (const auto& [text, seconds] : read)
    EXPECT_DOUBLE_EQ(seconds_from_device(text), seconds) << text;
  // The fraction is dropped, not rounded, so 3723.9 stays at second 3, and a negative time becomes
  // zero.
  EXPECT_EQ(upnp::hms(3723.9), "1:02:03");
  EXPECT_EQ(upnp::hms(-4), "0:00:00");
}

// `extra` lands directly under the root, before the device, which is where URLBase belongs.
std::string description(const std::string& services, const std::string& extra = {}) {
  return R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">)" + extra +
         R"(<device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
         <friendlyName>Salon</friendlyName><manufacturer>Acme</manufacturer>
         <modelName>TV 9</modelName><UDN>uuid:tv-1</UDN><serviceList>)" +
         services + "</serviceList></device></root>";
}

std::string service(const std::string& type, const std::string& control) {
  return "<service><serviceType>" + type + "</serviceType><controlURL>" + control +
         "</controlURL></service>";
}

TEST(ParseRenderer, AcceptsLaterVersionsAndResolvesAgainstTheBase) {
  const std::string loc = "http://10.0.0.9:49494/desc.xml";
  // "avt/ctl" is relative to the directory of the description, "/rc/ctl" to the host. Both keep
  // port 49494, and the version 2 type must be kept as announced, not lowered to 1.
  const auto r = upnp::parse_renderer(
      description(service("urn:schemas-upnp-org:service:AVTransport:2", "avt/ctl") +
                  service("urn:schemas-upnp-org:service:RenderingControl:1", "/rc/ctl")),
      loc);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->avt.type, "urn:schemas-upnp-org:service:AVTransport:2");
  EXPECT_EQ(r->avt.control_url, "http://10.0.0.9:49494/avt/ctl");
  ASSERT_TRUE(r->rc);
  EXPECT_EQ(r->rc->control_url, "http://10.0.0.9:49494/rc/ctl");
  EXPECT_EQ(r->udn, "uuid:tv-1");
  EXPECT_EQ(r->host, "10.0.0.9");
  EXPECT_EQ(DlnaOutput(*r).describe().model, "Acme TV 9");
  EXPECT_EQ(DlnaOutput(*r).id, "dlna:uuid:tv-1");

  // A URLBase takes the place of the description's own address, so the port becomes 8000 and "ctl"
  // lands under /base/. RenderingControl is optional: without it the renderer is accepted and `rc`
  // stays empty.
  const auto based =
      upnp::parse_renderer(description(service("urn:schemas-upnp-org:service:AVTransport:1", "ctl"),
                                 "<URLBase>http://10.0.0.9:8000/base/</URLBase>"),
                     loc);
  ASSERT_TRUE(based);
  EXPECT_EQ(based->avt.control_url, "http://10.0.0.9:8000/base/ctl");
  EXPECT_FALSE(based->rc);

  // Not a renderer: only RenderingControl, not XML, no device.
  EXPECT_FALSE(upnp::parse_renderer(
      description(service("urn:schemas-upnp-org:service:RenderingControl:1", "/rc")), loc));
  EXPECT_FALSE(upnp::parse_renderer("<html><body>hello", loc));
  EXPECT_FALSE(upnp::parse_renderer("<root/>", loc));
}

TEST(ParseRenderer, YamahaExtensionGivesTheControlBase) {
  // The base ends with a slash and the control path starts with one; the joined address must hold
  // just one of them.
  const auto r = upnp::parse_renderer(
      description(service("urn:schemas-upnp-org:service:AVTransport:1", "/avt"),
                  R"(<yamaha:X_device xmlns:yamaha="urn:schemas-yamaha-com:device-1-0">
                     <yamaha:X_URLBase>http://10.0.0.9:80/</yamaha:X_URLBase>
                     <yamaha:X_serviceList><yamaha:X_service>
                     <yamaha:X_yxcControlURL>/YamahaExtendedControl/v1/</yamaha:X_yxcControlURL>
                     </yamaha:X_service></yamaha:X_serviceList></yamaha:X_device>)"),
      "http://10.0.0.9:49154/MediaRenderer/desc.xml");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->yxc, "http://10.0.0.9:80/YamahaExtendedControl/v1/");
}

TEST(Didl, DurationEscapingAndCover) {
  MediaRecord m;
  m.title = "Rock & Roll <live>";
  m.artist = "A";
  m.album = "B";
  // Written as 0:03:35.000: 215.6 s loses its fraction and the milliseconds are zeros.
  m.duration = 215.6;
  m.url = "http://10.0.0.1:8000/m/t/track/1.mp3";
  m.mime = "audio/mpeg";
  const std::string text = didl(m);
  EXPECT_NE(text.find("<dc:title>Rock &amp; Roll &lt;live&gt;</dc:title>"), std::string::npos);
  EXPECT_NE(text.find(R"(duration="0:03:35.000")"), std::string::npos);
  EXPECT_NE(text.find(R"(protocolInfo="http-get:*:audio/mpeg:*")"), std::string::npos);
  EXPECT_NE(text.find(R"(<item id="corvane" parentID="0" restricted="1">)"), std::string::npos);
  EXPECT_EQ(text.find("albumArtURI"), std::string::npos);
  EXPECT_EQ(text.find("<?xml"), std::string::npos);
  m.cover = "http://10.0.0.1:8000/m/t/cover/3";
  // A zero duration leaves the attribute out altogether, so a device is not told that the track
  // lasts no time.
  m.duration = 0;
  const std::string with_cover = didl(m);
  EXPECT_NE(with_cover.find("<upnp:albumArtURI>http://10.0.0.1:8000/m/t/cover/3<"),
            std::string::npos);
  EXPECT_EQ(with_cover.find("duration="), std::string::npos);
}

// Colons and slashes stay as they are, while the space, "?", "=" and "&" are percent-encoded.
TEST(LinkPlay, CommandEncodingKeepsUrlsReadable) {
  EXPECT_EQ(linkplay_encode("setPlayerCmd:play:http://10.0.0.1:80/m/a b?x=1&y"),
            "setPlayerCmd:play:http://10.0.0.1:80/m/a%20b%3Fx%3D1%26y");
}

TEST(LinkPlay, NonLocalHostIsRefusedBeforeAnyRequest) {
  // linkplay_get() throws for such a host, while linkplay_probe() answers false for the same one,
  // so a search can pass over it without catching anything.
  for (const char* host : {"8.8.8.8", "wiim.example", "100.64.1.1"}) {
    try {
      linkplay_get(host, "getStatusEx");
      ADD_FAILURE() << host;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "adresse hors du réseau local");
    }
    EXPECT_FALSE(linkplay_probe(host));
  }
}

}  // namespace
}  // namespace corvane::outputs
