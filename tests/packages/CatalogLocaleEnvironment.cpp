// Pins the message catalog to English before any test of this binary runs, so
// that expected error texts and log lines do not depend on the caller's locale
// and the catalog's start-up lines do not land in a test's log capture.
#include "support/EnglishCatalog.h"

#include <gtest/gtest.h>

namespace {

const ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new testsupport::EnglishCatalogEnvironment);

}  // namespace
