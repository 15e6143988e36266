#ifndef REPORT_INSTALLATIONTYPESREPORTER_H
#define REPORT_INSTALLATIONTYPESREPORTER_H

#include "common/checked_pointer.h"
#include "report/Reporter.h"

class InstTypes;

/// The installation types (component presets) of the products that are not
/// installed yet, per product: a text list, or a "products" element in the
/// status document.
class InstallationTypesReporter : public Reporter {
public:
    /// The table is the component manager's; borrowed, it must outlive the report.
    explicit InstallationTypesReporter(const InstTypes* table);
    ~InstallationTypesReporter() override;

    /// Throws `error` (before printing) when the table holds no product.
    std::ostream& put(std::ostream& os) const override;

private:
    checked_pointer<const InstTypes> table;
};

#endif
