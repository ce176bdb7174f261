// The shared UPnP pieces without a network: SSDP answers, descriptions, SOAP envelopes and faults,
// DIDL-Lite, time texts, and the Sonos topology document.

#include "outputs/upnp.hpp"
#include "outputs/sonos_client.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>

namespace corvane::outputs {
namespace {

// Checks both directions of the H:MM:SS conversion, including the inputs that fall back to zero.
TEST(TimeTexts, WrittenAndRead) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Fractions are cut, not rounded: 205.7 becomes 205, which is 3 x 60 + 25. Negative times are
  // written as zero, and 43261 seconds gives 12:01:01.
  for (const Case& c : {Case{205.7, "0:03:25"}, Case{0, "0:00:00"}, Case{-4, "0:00:00"},
                        Case{3600 * 12 + 61, "12:01:01"}, Case{95, "0:01:35"}})
    EXPECT_EQ(upnp::hms(c.seconds), c.text) << c.seconds;

  struct Read {
    const char* text;
    int seconds;
  };
  // The reader wants exactly three whole numbers: 0:03:25 gives 3 x 60 + 25 = 205. Two or four
  // parts, a fraction, letters or an empty part give 0, so a caller cannot tell unreadable text
  // from a true zero.
  for (const Read& r : {Read{"0:03:25", 205}, Read{"1:00:00", 3600}, Read{"NOT_IMPLEMENTED", 0},
                        Read{"", 0}, Read{"3:25", 0}, Read{"0:03:25.000", 0}, Read{"1:2:3:4", 0},
                        Read{"a:b:c", 0}, Read{"0::5", 0}})
    EXPECT_EQ(upnp::seconds_of(r.text), r.seconds) << r.text;
}

TEST(Ssdp, RequestAndAnswers) {
  // The request is compared byte for byte, including the blank line that ends it; the search
  // target lands in ST.
  EXPECT_EQ(upnp::ssdp_request("urn:x"),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
            "MX: 2\r\nST: urn:x\r\n\r\n");
  // Blanks before the colon and around the value are dropped, and the header name matches in
  // either letter case, as the LOCATION example further down shows.
  EXPECT_EQ(upnp::ssdp_location("HTTP/1.1 200 OK\r\nLocation :  http://10.0.0.2:1400/d.xml \r\n"),
            "http://10.0.0.2:1400/d.xml");
  // An https location is refused and gives the same empty result as an answer without the header.
  EXPECT_EQ(upnp::ssdp_location("HTTP/1.1 200 OK\r\nLOCATION: https://10.0.0.2/d.xml\r\n"),
            std::nullopt);
  EXPECT_EQ(upnp::ssdp_location("HTTP/1.1 200 OK\r\nST: x\r\n"), std::nullopt);
  // The length 22 is 10 for the name and its blank, 9 for the URL up to the slash, 1 for the stray
  // byte and 2 for the line end. The comparison stops after those 9 characters, so the treatment
  // of a byte that is not valid UTF-8 stays open.
  EXPECT_EQ(
      upnp::ssdp_location(std::string("LOCATION: http://h/\xff\r\n", 22)).value_or("").substr(0, 9),
      "http://h/");
}

TEST(Description, ServicesAndBase) {
  // Three services are listed: one directly on the device, one whose type is no URN, and one
  // inside a nested device.
  const std::string xml = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><URLBase>http://10.0.0.9:49152/base/</URLBase>
<device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
<friendlyName> Salon </friendlyName><manufacturer>Acme</manufacturer><modelName>R1</modelName>
<UDN>uuid:abc</UDN><roomName>Salon</roomName>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:AVTransport:2</serviceType>
<controlURL>avt/control</controlURL></service>
<service><serviceType>bad</serviceType><controlURL>/x</controlURL></service></serviceList>
<deviceList><device><serviceList><service>
<serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType>
<controlURL>/rc</controlURL></service></serviceList></device></deviceList></device></root>)";
  const auto d = upnp::parse_description(xml, "http://10.0.0.9:49152/desc.xml");
  ASSERT_TRUE(d);
  // The blanks around the name in the document are trimmed.
  EXPECT_EQ(d->friendly_name, "Salon");
  EXPECT_EQ(d->udn, "uuid:abc");
  EXPECT_EQ(d->host, "10.0.0.9");
  // Child elements without a member of their own can be looked up by element name in fields.
  EXPECT_EQ(d->fields.at("roomName"), "Salon");
  // The service with type "bad" is dropped, and the nested device's service joins the same list as
  // the outer one's.
  ASSERT_EQ(d->services.size(), 2u);
  // The lookup leaves out the version, so a device offering AVTransport:2 is found too.
  const auto avt = d->service("urn:schemas-upnp-org:service:AVTransport");
  ASSERT_TRUE(avt);
  // A relative control URL is appended to the base directory, while /rc, which starts with a
  // slash, replaces the base path and keeps host and port.
  EXPECT_EQ(avt->control_url, "http://10.0.0.9:49152/base/avt/control");
  EXPECT_EQ(d->service("urn:schemas-upnp-org:service:RenderingControl")->control_url,
            "http://10.0.0.9:49152/rc");

  // Without URLBase, relative to the location; not XML, or no device: nothing.
  const auto plain = upnp::parse_description(
      "<root><device><serviceList><service><serviceType>a:b:c:d</serviceType><controlURL>c</"
      "controlURL>"
      "</service></serviceList></device></root>",
      "http://h:1/dir/d.xml");
  ASSERT_TRUE(plain);
  // The last segment of the location, d.xml, is replaced by c. The made-up type a:b:c:d is
  // accepted, so four parts are enough.
  EXPECT_EQ(plain->services.at(0).control_url, "http://h:1/dir/c");
  EXPECT_FALSE(upnp::parse_description("<root><device>", "http://h/"));
  EXPECT_FALSE(upnp::parse_description("<root/>", "http://h/"));
}

TEST(Soap, EnvelopeEscapesArguments) {
  const std::string text =
      upnp::soap_envelope("urn:schemas-upnp-org:service:AVTransport:1", "SetAVTransportURI",
                          {{"InstanceID", "0"}, {"CurrentURIMetaData", "<a>&"}});
  EXPECT_TRUE(text.starts_with(R"(<?xml version="1.0" encoding="utf-8"?><s:Envelope)")) << text;
  // Searching for one joined string also fixes the order: arguments follow the action in the order
  // given. Markup in a value is escaped, so metadata that is itself XML travels as plain text.
  EXPECT_NE(text.find("<u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
                      "<InstanceID>0</InstanceID><CurrentURIMetaData>&lt;a&gt;&amp;"
                      "</CurrentURIMetaData></u:SetAVTransportURI>"),
            std::string::npos)
      << text;
  // Parsing the result again catches an unbalanced envelope, which the text searches above could
  // miss.
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(text.c_str()));
}

TEST(Soap, FaultsAndAnswers) {
  const std::string fault =
      R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><s:Fault>)"
      R"(<detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode> 711 </errorCode>)"
      "</UPnPError></detail></s:Fault></s:Body></s:Envelope>";
  // The code is found below the prefixed SOAP elements even though UPnPError has a default
  // namespace, and its blanks are trimmed.
  EXPECT_EQ(upnp::fault_code(fault), "711");
  // An error page or plain text gives no code and does not throw, so a caller can ask this of
  // whatever body came with a failure.
  EXPECT_EQ(upnp::fault_code("<html>oops</html>"), std::nullopt);
  EXPECT_EQ(upnp::fault_code("not xml"), std::nullopt);
  EXPECT_STREQ(upnp::SoapFault("DLNA", "Seek", "710").what(), "DLNA Seek : erreur 710");

  const auto answer = upnp::read_answer(
      R"(<s:Envelope xmlns:s="x"><s:Body><u:GetPositionInfoResponse xmlns:u="y">)"
      "<Track>3</Track><RelTime>0:00:12</RelTime><TrackURI>http://h/a?b&amp;c</TrackURI>"
      "</u:GetPositionInfoResponse></s:Body></s:Envelope>");
  // Answer values are keyed by the plain element name, and entities are decoded: &amp; in the URI
  // comes back as &.
  EXPECT_EQ(answer.at("Track"), "3");
  EXPECT_EQ(answer.at("TrackURI"), "http://h/a?b&c");
  // Unlike fault_code(), reading an answer throws when the document is malformed.
  EXPECT_THROW(upnp::read_answer("<a><b>"), std::runtime_error);
}

TEST(Didl, FamiliesGiveTheirIdentifiers) {
  upnp::DidlItem item;
  item.id = "corvane-42";
  item.parent_id = "-1";
  item.title = "Rock & <Roll>";
  item.artist = "A";
  item.album = "B";
  item.album_art = "http://h/cover/1";
  item.url = "http://h/m/t/track/42.mp3";
  item.duration = 215.6;
  const std::string text = upnp::didl(item);
  // The text carries no XML declaration and no line break, which suits a value placed inside
  // another document.
  EXPECT_EQ(text.find("<?xml"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(R"(<item id="corvane-42" parentID="-1" restricted="1">)"), std::string::npos);
  // One joined search again, so the order of the elements counts. The artist is written twice, as
  // upnp:artist and as dc:creator.
  EXPECT_NE(text.find("<dc:title>Rock &amp; &lt;Roll&gt;</dc:title><upnp:artist>A</upnp:artist>"
                      "<dc:creator>A</dc:creator><upnp:album>B</upnp:album>"
                      "<upnp:albumArtURI>http://h/cover/1</upnp:albumArtURI>"
                      "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"),
            std::string::npos)
      << text;
  // 215.6 seconds is 3 x 60 + 35 with the fraction cut, so the milliseconds are written as 000.
  EXPECT_NE(text.find(R"(<res protocolInfo="http-get:*:audio/mpeg:*" duration="0:03:35.000">)"),
            std::string::npos)
      << text;
  // A zero duration means unknown: the attribute is left out and not written as 0:00:00. A missing
  // cover drops its element in the same way.
  item.duration = 0;
  item.album_art.reset();
  const std::string bare = upnp::didl(item);
  EXPECT_EQ(bare.find("duration="), std::string::npos);
  EXPECT_EQ(bare.find("albumArtURI"), std::string::npos);
}

TEST(ZoneTopology, GroupsMembersAndLabels) {
  // The first group mixes a visible player, a satellite nested inside it, a second room, and an
  // invisible player that shares the first one's room name.
  const auto groups = parse_zone_groups(
      R"(<ZoneGroupState><ZoneGroups>)"
      R"(<ZoneGroup Coordinator="A" ID="A:1"><ZoneGroupMember UUID="A" ZoneName="Salon" Location="http://1/d">)"
      R"(<Satellite UUID="S" ZoneName="Salon" Invisible="1"/></ZoneGroupMember>)"
      R"(<ZoneGroupMember UUID="B" ZoneName="Cuisine"/><ZoneGroupMember UUID="P" ZoneName="Salon" Invisible="1"/>)"
      R"(</ZoneGroup><ZoneGroup Coordinator="C"><ZoneGroupMember UUID="C" ZoneName="Bureau"/></ZoneGroup>)"
      R"(<ZoneGroup Coordinator="BR"><ZoneGroupMember UUID="BR" ZoneName="Pont" IsZoneBridge="1"/></ZoneGroup>)"
      R"(</ZoneGroups></ZoneGroupState>)");
  ASSERT_EQ(groups.size(), 3u);
  // A, its nested satellite S, B and P: invisible players still count as members.
  EXPECT_EQ(groups[0].members.size(), 4u);
  // S and P are hidden, and the rest is sorted by name, so Cuisine comes first although the
  // document lists Salon first.
  EXPECT_EQ(groups[0].visible_names(), (std::vector<std::string>{"Cuisine", "Salon"}));
  // The label starts with the coordinator's room, not the first sorted name, then counts the other
  // visible rooms: 2 - 1 = 1.
  EXPECT_EQ(group_label(groups[0]), "Salon + 1");
  EXPECT_EQ(group_label(groups[1]), "Bureau");
  // A bridge keeps its group in the list but has no visible name, so callers must expect an empty
  // result here.
  EXPECT_TRUE(groups[2].visible_names().empty());
  // The older form without the outer element.
  EXPECT_EQ(parse_zone_groups(R"(<ZoneGroups><ZoneGroup Coordinator="X"/></ZoneGroups>)").size(),
            1u);
  // A document cut off in the middle throws; it does not yield an empty list.
  EXPECT_THROW(parse_zone_groups("<ZoneGroups><"), std::runtime_error);
}

}  // namespace
}  // namespace corvane::outputs
