// The advice under an error at the end of a run, by what the run did with
// packages: the one rule every road out of a run goes through.
#include "driver/InstallSteps.h"

#include "common/SystemPaths.h"
#include "common/error.h"
#include "install/Installer.h"
#include "packages/Package.h"
#include "packages/http_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

struct Attributes {
    int repeat;
    int sysState;
    int support;
};

}  // namespace

TEST(FailureAdvice, KeepsOnlyWhatIsTrueOfThePackageWork)
{
    Package remover("dummy_obsoleter_quarn-dns", "0.0");
    remover.setType(Package::TYPE_DUMMY);
    Package installed("quarn-dns", "12.6.0-1");
    const std::function<void()> before = [] { driver::endPackageWork(); };
    const std::function<void()> installing = [&] {
        driver::beginPackageWork();
        driver::planPackageWork({&remover, &installed});
    };
    const std::function<void()> removing = [&] {
        driver::beginPackageWork();
        driver::planPackageWork({&remover});
    };
    const std::function<void()> after = [&] {
        installing();
        driver::endPackageWork();
    };
    struct Case {
        const char* what;
        std::function<void()> stage;
        Attributes raised;
        Attributes told;
    } cases[] = {
        {"before the packages", before, {2, 3, 2}, {0, 0, 0}},
        {"before the packages, support needed", before, {1, 1, 3}, {0, 0, 3}},
        {"installing", installing, {2, 1, 2}, {2, 1, 2}},
        {"installing, unresolved plan", [] { driver::beginPackageWork(); }, {1, 2, 1}, {1, 2, 1}},
        {"removing, nothing changed", removing, {1, 1, 2}, {0, 0, 0}},
        {"removing, state unsure", removing, {1, 2, 3}, {0, 3, 3}},
        {"removing, apt's lock held", removing, {2, 3, 0}, {0, 3, 0}},
        {"after the installation ended", after, {2, 1, 2}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.stage();
        error e(error::classPackages, c.raised.repeat, c.raised.sysState, c.raised.support);
        e << "L";
        const driver::FailureReport first = driver::describeFailure(e);
        EXPECT_EQ(e.repeat, c.told.repeat);
        EXPECT_EQ(e.sysState, c.told.sysState);
        EXPECT_EQ(e.support, c.told.support);
        EXPECT_EQ(e.e_class, error::classPackages);
        // Every road out of the run tells it once more: the same text, also
        // after the package work ended, since it was settled where it was caught.
        driver::endPackageWork();
        EXPECT_EQ(driver::describeFailure(e).text, first.text);
        EXPECT_EQ(e.sysState, c.told.sysState);
        EXPECT_EQ(e.support, c.told.support);
        EXPECT_EQ(first.text, describeError(e));
        EXPECT_EQ(first.errorClass, "packages");
    }
    driver::endPackageWork();
}

// A file the official update server lacks, wherever it lies there, asks for
// support on every road out of a run, since all of them tell a failure
// through describeFailure; another answer, or another server, leaves the
// support need as the failure raised it.
TEST(FailureAdvice, AFileMissingOnTheUpdateServerAsksForSupport)
{
    driver::endPackageWork();
    const std::string server = paths::defaultUpdateServer;
    const struct {
        std::string url;
        long code;
        bool supportNeeded;
    } cases[] = {
        {server + "products.inf3", 404, true},
        {server + "quarn/12.6.1/debian-12-x86_64.inf3", 404, true},
        {server + "quarn/12.6.1/dist-deb-Debian-12-x86_64/pool/main/quarn-core_12.6.1-1_amd64.deb", 404, true},
        {server + "morvane/3.20.19/morvane-linux-x86_64", 404, true},
        {server + "products.inf3", 500, false},
        {server + "products.inf3", 403, false},
        {"http://mirror.example/products.inf3", 404, false},
        {"http://mirror.example/?u=" + server + "products.inf3", 404, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + std::to_string(c.code));
        http_error e(error::classRepository, error::repeatLater, error::stateStable, error::supportMaybe, c.url,
                     c.code);
        e << "download failed";
        driver::describeFailure(e);
        EXPECT_EQ(e.support, c.supportNeeded ? int(error::supportNeeded) : int(error::unset));
    }
}
