#ifndef TESTS_SUPPORT_ENGLISHCATALOG_H
#define TESTS_SUPPORT_ENGLISHCATALOG_H

#include "messages/Messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testsupport {

/// Switches the catalog to English for as long as it lives, so tests can
/// compare the English reference texts whatever locale the runner has; puts
/// back the previous catalog and the LC_ALL and LANG it exports.
class EnglishCatalog {
public:
    EnglishCatalog() : previousLocale(Messages::getLocale()), lcAll(saved("LC_ALL")), lang(saved("LANG"))
    {
        Messages::setLocale("en_US.UTF-8");
    }
    ~EnglishCatalog()
    {
        Messages::setLocale(previousLocale);
        restore("LC_ALL", lcAll);
        restore("LANG", lang);
    }
    EnglishCatalog(const EnglishCatalog&) = delete;
    EnglishCatalog& operator=(const EnglishCatalog&) = delete;

private:
    struct Variable {
        bool set;
        std::string value;
    };
    static Variable saved(const char* name)
    {
        const char* value = std::getenv(name);
        return Variable{value != nullptr, value ? value : ""};
    }
    static void restore(const char* name, const Variable& variable)
    {
        if (variable.set) {
            ::setenv(name, variable.value.c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::string previousLocale;
    Variable lcAll;
    Variable lang;
};

/// Makes the catalog English before the first test of a binary whose every
/// test expects the English texts; the catalog's start-up lines then come
/// before any test's log capture. Nothing is put back: the process ends with
/// the run, and a test's child that leaves by exit() must not log from a
/// static destructor. A test binary registers it once:
///   ::testing::AddGlobalTestEnvironment(new testsupport::EnglishCatalogEnvironment);
class EnglishCatalogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Messages::setLocale("en_US.UTF-8"); }
};

}  // namespace testsupport

#endif
