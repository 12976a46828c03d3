// Parses from a static constructor, before main() and before the library's
// own objects are initialised: the core runtime needs no start-up call.
// Linked ahead of the library, so this constructor runs first.
#include "xml_test_util.h"

std::string g_StartupParse;

namespace {

struct ParseAtStartUp {
    ParseAtStartUp() {
        const char doc[] = "<r a:b=\"1\" c='&amp;'><n-1.x_y>t</n-1.x_y></r>";
        CXML_Element* e = CXML_Element::Parse(doc, sizeof doc - 1);
        g_StartupParse = kvxml::Short(e);
        delete e;
    }
} s_ParseAtStartUp;

}  // namespace
