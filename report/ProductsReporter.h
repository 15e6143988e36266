#ifndef REPORT_PRODUCTSREPORTER_H
#define REPORT_PRODUCTSREPORTER_H

#include "common/checked_pointer.h"
#include "report/Reporter.h"

class BuildManager;
class TiXmlElement;

/// The products of the catalog, each once, in the order of their first
/// release: a table, or a "products" element in the status document.
class ProductsReporter : public Reporter {
public:
    /// The catalog is borrowed and must outlive the report.
    explicit ProductsReporter(const BuildManager* catalog);
    ~ProductsReporter() override;

    /// Throws `error` for an upgrade command: after the table in text form,
    /// before anything in XML form.
    std::ostream& put(std::ostream& os) const override;
    /// True for an empty release list, which put reports as a failure.
    bool reportsFailure() const override;

private:
    checked_pointer<const BuildManager> catalog;
};

#endif
