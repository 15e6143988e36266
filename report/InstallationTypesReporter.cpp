/*
 * Prints the installation types of each product in a borrowed table, as XML elements or as
 * indented text, depending on the global xmlOutput. An empty table is refused before the format is
 * chosen, so both forms fail alike. Each form is put together in memory first and written at the
 * end.
 */
#include "report/InstallationTypesReporter.h"

#include "catalog/InstTypes.h"
#include "common/OutputMode.h"
#include "common/error.h"

#include <tinyxml.h>

#include <ostream>
#include <sstream>

namespace {

/// A type's first name is the one it is shown by.
const std::string& displayName(const InstTypes::insttype_t& type)
{
    // Static because the function returns a reference, which must stay valid after the call; a
    // type without names is shown with an empty one.
    static const std::string none;
    return type.names.empty() ? none : type.names.front();
}

}  // namespace

InstallationTypesReporter::InstallationTypesReporter(const InstTypes* table)
    : Reporter(Reporter::ok, std::string(), ""), table(table)
{
}

InstallationTypesReporter::~InstallationTypesReporter() = default;

std::ostream& InstallationTypesReporter::put(std::ostream& os) const
{
    if (table->empty()) {
        // Only products that are not installed get installation types.
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
            << "Installation types may be shown only for not yet installed products.\n";
    }
    if (xmlOutput) {
        TiXmlElement products("products");
        for (const InstTypes::product_t& entry : *table) {
            TiXmlElement* product = new TiXmlElement("product");
            // Linking hands the element to its parent, which deletes it; only the root on the
            // stack needs no owner.
            products.LinkEndChild(product);
            product->SetAttribute("id", entry.id);
            product->SetAttribute("name", entry.name);
            TiXmlElement* types = new TiXmlElement("installation_types");
            product->LinkEndChild(types);
            for (const InstTypes::insttype_t& type : entry.types) {
                TiXmlElement* item = new TiXmlElement("type");
                types->LinkEndChild(item);
                item->SetAttribute("name", displayName(type));
                item->SetAttribute("description", type.description);
            }
        }
        return putXml(os, &products);
    }
    std::ostringstream text;
    // A product without types still gets its heading here, and an empty installation_types element
    // in the XML form.
    for (const InstTypes::product_t& entry : *table) {
        text << "Installation types for " << entry.name << ":\n";
        for (const InstTypes::insttype_t& type : entry.types) {
            text << "    " << displayName(type) << " - " << type.description << '\n';
        }
    }
    os << text.str();
    os.flush();
    return os;
}
