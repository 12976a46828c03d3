// The parse run from a static constructor in xml_startup_parse.cpp.
#include "xml_test_util.h"

extern std::string g_StartupParse;

TEST(XmlParser, ParsesFromAStaticConstructor) {
    EXPECT_EQ(g_StartupParse, "<r a:b=1 c=&><n-1.x_y>[t]</></>");
}
