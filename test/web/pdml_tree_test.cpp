// The dissector's PDML turned into the page's tree.
#include "web/api/pdml_tree.h"

#include <gtest/gtest.h>

namespace nimbrel::web {
namespace {

TEST(PdmlTree, KeepsTheMessagesProtocolsAndTheirFields) {
  const char* pdml = R"(<?xml version="1.0"?>
<pdml version="0" creator="wireshark/4.0.17">
<packet>
  <proto name="geninfo" pos="0" showname="General information" size="60">
    <field name="num" pos="0" show="1" showname="Number" value="1" size="60"/>
  </proto>
  <proto name="frame" showname="Frame 1"><field name="frame.len" show="60"/></proto>
  <proto name="sll" showname="Linux cooked capture v1"/>
  <proto name="ip" showname="Internet Protocol Version 4, Src: 10.0.0.1">
    <field name="ip.version" showname="0100 .... = Version: 4" show="4"/>
    <field name="ip.flags" showname="Flags: 0x40, Don&apos;t fragment" show="0x40">
      <field name="ip.flags.df" showname=".1.. .... = Don&apos;t fragment: Set" show="1"/>
    </field>
  </proto>
  <proto name="pfcp" showname="Packet Forwarding Control Protocol">
    <field name="" show="&lt;img src=x onerror=alert(1)&gt;"/>
  </proto>
</packet>
</pdml>)";
  Checked<nlohmann::json> tree = PdmlTree(pdml);
  ASSERT_TRUE(tree) << tree.error().message();
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"name": "ip", "show": "Internet Protocol Version 4, Src: 10.0.0.1", "children": [
      {"name": "ip.version", "show": "0100 .... = Version: 4", "children": []},
      {"name": "ip.flags", "show": "Flags: 0x40, Don't fragment", "children": [
        {"name": "ip.flags.df", "show": ".1.. .... = Don't fragment: Set", "children": []}]}]},
    {"name": "pfcp", "show": "Packet Forwarding Control Protocol", "children": [
      {"name": "", "show": "<img src=x onerror=alert(1)>", "children": []}]}])");
  EXPECT_EQ(*tree, expected);
}

TEST(PdmlTree, RefusesADocumentThatIsNotXml) {
  for (const char* bad : {"<pdml><packet><proto name=\"ip\"></packet></pdml>", "not xml", ""}) {
    EXPECT_FALSE(PdmlTree(bad)) << bad;
  }
}

}  // namespace
}  // namespace nimbrel::web
