/*
 * Lists the distinct products found in the catalog's releases, as a text table or as XML depending
 * on xmlOutput. An empty catalog is answered first with a failure message, and reportsFailure()
 * applies the same test so that both agree. An upgrade command ends in an exception in either
 * form.
 */
#include "report/ProductsReporter.h"

#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/OutputMode.h"
#include "messages/Messages.h"
#include "report/ListingErrors.h"
#include "report/ReportSettings.h"

#include <tinyxml.h>

#include <iomanip>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <vector>

namespace {

const int commandUpgrade = 3;

/// The product of each release in catalog order, each product id once.
std::vector<const Product*> productsOf(const BuildManager& catalog)
{
    // Raw pointers into the catalog's own products; they are valid while the catalog keeps its
    // releases.
    std::vector<const Product*> products;
    std::set<std::string> seen;
    for (const std::shared_ptr<Release>& release : catalog.getReleases()) {
        const Product* product = release->getProduct().get();
        // insert() tells in second whether the id was new, so the first release of a product fixes
        // its place and later ones are passed over.
        if (seen.insert(product->getId()).second) {
            products.push_back(product);
        }
    }
    return products;
}

}  // namespace

ProductsReporter::ProductsReporter(const BuildManager* catalog) : Reporter(Reporter::ok, std::string(), ""), catalog(catalog) {}

ProductsReporter::~ProductsReporter() = default;

bool ProductsReporter::reportsFailure() const
{
    return catalog->getReleases().empty();
}

std::ostream& ProductsReporter::put(std::ostream& os) const
{
    if (catalog->getReleases().empty()) {
        return Reporter(Reporter::failed, Messages::getMessage("releases_reporter_list_empty"), "").put(os);
    }
    const std::vector<const Product*> products = productsOf(*catalog);
    if (xmlOutput) {
        if (reportSettings::command == commandUpgrade) {
            throw upgradeListingError("err_cmd_upgrade_no_product");
        }
        TiXmlElement list("products");
        for (const Product* product : products) {
            TiXmlElement* item = new TiXmlElement("product");
            // The list owns the element from here on and deletes it when it goes out of scope.
            list.LinkEndChild(item);
            item->SetAttribute("id", product->getId());
            item->SetAttribute("description", product->getName());
        }
        return putXml(os, &list);
    }
    // Formatting in a separate stream keeps std::left from sticking to the caller's stream. The
    // width lasts for one output, so each column sets it again.
    std::ostringstream table;
    table << std::left << std::setw(12) << "--- prod_id" << ' ' << std::setw(40) << "(description) ---" << '\n';
    for (const Product* product : products) {
        // The brackets are joined to the name first, so that the width covers the whole column and
        // not just the bracket.
        table << std::setw(12) << product->getId() << ' ' << std::setw(40) << "(" + product->getName() + ")" << '\n';
    }
    os << table.str();
    os.flush();
    if (reportSettings::command == commandUpgrade) {
        // Thrown after the flush, so the user has the list of possible products before the error.
        throw upgradeListingError("err_cmd_upgrade_no_product");
    }
    return os;
}
