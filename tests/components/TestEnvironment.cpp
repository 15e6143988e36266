// Before any test of this binary: the message catalog in English, so that
// expected texts do not depend on the caller's locale, and the running system
// detected as Debian 12 on x86_64, which the fixtures' builds are made for.
#include "catalog/SelectionFixture.h"
#include "support/EnglishCatalog.h"

#include <gtest/gtest.h>

namespace {

class ComponentsEnvironment : public testsupport::EnglishCatalogEnvironment {
public:
    void SetUp() override
    {
        testsupport::EnglishCatalogEnvironment::SetUp();
        selection::detectDebian12();
    }
};

const ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new ComponentsEnvironment);

}  // namespace
