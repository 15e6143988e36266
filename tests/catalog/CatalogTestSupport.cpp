#include "CatalogTestSupport.h"

#include "support/TestSupport.h"

namespace catalogtest {

std::string writeFixture(const std::string& name, const std::string& content)
{
    // Fixtures stay until the process ends: a record may name its file in messages.
    static auto* dir = new testsupport::TempDir;
    const std::string path = *dir / name;
    testsupport::writeFile(path, content);
    return path;
}

std::string dataFile(const std::string& name)
{
    return std::string(MORVANE_TEST_DIR) + "/catalog/data/" + name;
}

}  // namespace catalogtest
